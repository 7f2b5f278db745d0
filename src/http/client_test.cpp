// The client side of the hand-off: a JSON body posted to a local server.

#include "http/client.h"

#include <gtest/gtest.h>

#include "http/listener.h"
#include "http/serve.h"
#include "http/wire_test.h"

namespace http {
namespace {

using testing::TestServer;
using namespace std::chrono_literals;

TEST(PostJSON, SendsJSONAndReturnsTheStatus) {
    std::string seen;
    TestServer s([&](ResponseWriter& w, Request& r) {
        auto b = r.ReadBody(1000);
        seen = r.method + " " + r.target + " " + r.headers.Get("Content-Type") + " " +
               r.headers.Get("X-Owner-Token") + " " + (b ? *b : "");
        Error(w, 202, r.headers.Get("X-Owner-Token") == "big" ? std::string(9000, 'x') : "ok");
    });
    auto reply = PostJSON("127.0.0.1", s.port(), "/api/share", "{\"path\":\"x\"}", 5s,
                          {{"X-Owner-Token", "0a1b"}});
    ASSERT_TRUE(reply) << reply.error().Message();
    EXPECT_EQ(reply->status, 202);
    EXPECT_EQ(reply->body, "ok\n");
    EXPECT_EQ(seen, "POST /api/share application/json 0a1b {\"path\":\"x\"}");

    seen.clear();
    auto injected = PostJSON("127.0.0.1", s.port(), "/api/share", "{}", 5s,
                             {{"X-Owner-Token", "0a1b\r\nX-PIN: 1"}});
    EXPECT_FALSE(injected);
    EXPECT_EQ(seen, "");
    // A long body is cut at the limit.
    auto big = PostJSON("127.0.0.1", s.port(), "/api/share", "{}", 5s, {{"X-Owner-Token", "big"}});
    ASSERT_TRUE(big) << big.error().Message();
    EXPECT_EQ(big->body, std::string(kMaxReplyBody, 'x'));
}

TEST(PostJSON, GivesUpWhenNobodyAnswers) {
    // A listener that never accepts: connect succeeds, no reply comes.
    auto silent = Listen(0, Interfaces::kLoopback);
    ASSERT_TRUE(silent);
    auto status = PostJSON("127.0.0.1", silent->Port(), "/api/share", "{}", 300ms);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().Message().find("timed out"), std::string::npos);

    int freePort;
    {
        auto l = Listen(0, Interfaces::kLoopback);
        ASSERT_TRUE(l);
        freePort = l->Port();
    }
    EXPECT_FALSE(PostJSON("127.0.0.1", freePort, "/", "{}", 2s));
}

}  // namespace
}  // namespace http
