// The connection cap. Linux only: under Wine a request sent while its
// connection waits to be admitted is not delivered after the accept.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "http/listener.h"
#include "http/wire_test.h"

namespace http {
namespace {

using testing::TestServer;
using testing::Wire;
using namespace std::chrono_literals;

void echo(ResponseWriter& w, Request& r) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(r.method + " " + r.path);
}

TEST(Serve, AtTheCapHeaderlessThenIdleConnectionsGoAndBusyOnesMakeNewOnesWait) {
    Limits limits;
    limits.maxConnections = 1;
    limits.maxClientConnections = 3;  // the total cap alone decides here
    std::atomic<int> served{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TestServer s(
        [&](ResponseWriter& w, Request& r) {
            ++served;
            if (r.path == "/busy") released.wait_for(10s);
            echo(w, r);
        },
        limits);
    // A connection in the middle of its header is closed for the new one at
    // once, long before its header limit.
    Wire partial(s.port());
    partial.Send("GET /1 HTTP/1.1\r\n");
    Wire idle(s.port());
    EXPECT_TRUE(partial.ClosedWithin(5s));
    idle.Send("GET /2 HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(idle.Read().body, "GET /2");
    // So is an idle keep-alive connection.
    Wire busy(s.port());
    EXPECT_TRUE(idle.ClosedWithin(5s));
    // One that is being served is not: the next one is accepted by the
    // system but not served until the busy one is idle.
    busy.Send("GET /busy HTTP/1.1\r\nHost: h\r\n\r\n");
    for (auto until = std::chrono::steady_clock::now() + 5s;
         served < 2 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(served, 2);
    Wire waiting(s.port());
    waiting.Send("GET /3 HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(served, 2);
    release.set_value();
    EXPECT_EQ(busy.Read().body, "GET /busy");
    EXPECT_EQ(waiting.Read().body, "GET /3");
    EXPECT_TRUE(busy.ClosedWithin(5s));
}

}  // namespace
}  // namespace http
