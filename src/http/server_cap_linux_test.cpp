// The connection cap. Linux only: under Wine a request sent while its
// connection waits in the listen backlog is not delivered after the accept.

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

TEST(Serve, ConnectionCapMakesFurtherConnectionsWait) {
    Limits limits;
    limits.maxConnections = 1;
    limits.idleTimeout = 300ms;
    std::atomic<int> served{0};
    TestServer s(
        [&](ResponseWriter& w, Request& r) {
            ++served;
            echo(w, r);
        },
        limits);
    Wire first(s.port());
    first.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(first.Read().status, 200);
    // Accepted by the system but not served until the first one goes.
    Wire second(s.port());
    second.Send("GET /2 HTTP/1.1\r\nHost: h\r\n\r\n");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(served, 1);
    EXPECT_TRUE(first.ClosedWithin(5s));
    EXPECT_EQ(second.Read().body, "GET /2");
}

}  // namespace
}  // namespace http
