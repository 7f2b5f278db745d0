// The connection cap. Linux only: under Wine a request sent while its
// connection waits to be admitted is not delivered after the accept.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/server.h"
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

TEST(Serve, AtTheCapIdleConnectionsGoFirstAndBusyOnesMakeNewOnesWait) {
    Limits limits;
    limits.maxConnections = 1;
    limits.maxClientConnections = 3;  // the total cap alone decides here
    limits.headerTimeout = 300ms;
    std::atomic<int> served{0};
    TestServer s(
        [&](ResponseWriter& w, Request& r) {
            ++served;
            echo(w, r);
        },
        limits);
    Wire idle(s.port());
    idle.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(idle.Read().status, 200);
    // The idle keep-alive connection is closed for the new one at once.
    Wire slow(s.port());
    EXPECT_TRUE(idle.ClosedWithin(5s));
    // A connection in the middle of its header is not idle: the next one is
    // accepted by the system but not served until the slow one goes.
    slow.Send("GET /2 HTTP/1.1\r\n");
    Wire waiting(s.port());
    waiting.Send("GET /3 HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(served, 1);
    EXPECT_TRUE(slow.ClosedWithin(5s));
    EXPECT_EQ(waiting.Read().body, "GET /3");
}

}  // namespace
}  // namespace http
