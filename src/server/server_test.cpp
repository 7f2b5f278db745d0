#include "server/server.h"

#include <gtest/gtest.h>

#include "server/test_fixture.h"

namespace server {
namespace {

using testing_support::Fetch;
using testing_support::QueryEscape;

TEST(PortsToTry, ConfiguredPortThenFallbacks) {
    struct Row {
        int configured;
        std::vector<int> want;
    } rows[] = {
        {80, {80, 8080, 8081, 8888, 9090}},
        {8080, {8080, 8081, 8888, 9090}},
        {8081, {8081, 8080, 8081, 8888, 9090}},
        {70000, {70000, 8080, 8081, 8888, 9090}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.configured);
        EXPECT_EQ(PortsToTry(row.configured), row.want);
    }
}

TEST(FormatURL, PortPartOnlyWhenNot80) {
    EXPECT_EQ(FormatURL("192.168.1.5", 80), "http://192.168.1.5");
    EXPECT_EQ(FormatURL("localhost", 8080), "http://localhost:8080");
}

TEST(IsLocalShareRequest, OnlyLoopbackPeerLoopbackHostAndNoOrigin) {
    struct Row {
        bool loopbackPeer;
        const char* host;
        const char* origin;
        bool want;
    } rows[] = {
        {true, "127.0.0.1:8080", "", true},
        {true, "localhost:8080", "", true},
        {true, "LOCALHOST", "", true},
        {true, "[::1]:80", "", true},
        {true, "127.1.2.3", "", true},
        {false, "127.0.0.1:8080", "", false},
        {true, "192.168.1.5:8080", "", false},  // DNS rebinding names another host
        {true, "evil.example:8080", "", false},
        {true, "127.0.0.1.evil.example", "", false},
        {true, "127.0.0.1:8080", "http://127.0.0.1:8080", false},  // a web page
        {true, "", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.host) + " " + row.origin);
        EXPECT_EQ(IsLocalShareRequest(row.loopbackPeer, row.host, row.origin), row.want);
    }
}

TEST(IsCrossOrigin, ComparesHostAndPortWithDefaults) {
    struct Row {
        const char* origin;
        const char* host;
        bool want;
    } rows[] = {
        {"", "192.168.1.5:8080", false},
        {"http://192.168.1.5:8080", "192.168.1.5:8080", false},
        {"http://192.168.1.5", "192.168.1.5", false},
        {"http://192.168.1.5:80", "192.168.1.5", false},
        {"http://PC.local:8080", "pc.local:8080", false},
        {"http://192.168.1.5:8081", "192.168.1.5:8080", true},
        {"http://evil.example", "192.168.1.5", true},
        {"https://192.168.1.5", "192.168.1.5", true},
        {"null", "192.168.1.5", true},
        {"http://[::1]:8080", "[::1]:8080", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.origin) + " vs " + row.host);
        EXPECT_EQ(IsCrossOrigin(row.origin, row.host), row.want);
    }
}

TEST(IsOwnHost, AddressesLocalhostAndTheMachineNameOnly) {
    struct Row {
        const char* host;
        bool want;
    } rows[] = {
        {"192.168.1.5:8080", true},
        {"192.168.1.5", true},
        {"[fe80::1]:8080", true},
        {"localhost:80", true},
        {"MyPC:8080", true},
        {"mypc.local", true},
        {"", true},
        {"evil.example", false},
        {"192.168.1.5.nip.example", false},
        {"mypc.evil.example", false},
        {"1.2.3", false},
        {"[evil]", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(IsOwnHost(row.host, "mypc"), row.want);
    }
}

TEST(PinLockout, BlocksAfterTenFailuresWithinTheWindow) {
    PinLockout lockout;
    auto t0 = PinLockout::Clock::now();
    for (int i = 0; i < 9; ++i) lockout.RecordFailure("10.0.0.2", t0);
    EXPECT_FALSE(lockout.Blocked("10.0.0.2", t0));
    lockout.RecordFailure("10.0.0.2", t0);
    EXPECT_TRUE(lockout.Blocked("10.0.0.2", t0));
    EXPECT_FALSE(lockout.Blocked("10.0.0.3", t0));
    EXPECT_TRUE(lockout.Blocked("10.0.0.2", t0 + std::chrono::minutes(9)));
    EXPECT_FALSE(lockout.Blocked("10.0.0.2", t0 + std::chrono::minutes(10)));
}

class ApiTest : public ServerTest {};

TEST_F(ApiTest, StatusReplyIsExactJSON) {
    auto r = Get("/api/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    std::string url = srv->GetPrimaryURL();
    auto ips = GetLocalIPs();
    std::string ipsJSON = "null";
    if (!ips.empty()) {
        ipsJSON = "[";
        for (size_t i = 0; i < ips.size(); ++i) ipsJSON += (i ? ",\"" : "\"") + ips[i] + "\"";
        ipsJSON += "]";
    }
    EXPECT_EQ(r.body, "{\"port\":" + std::to_string(port) + ",\"local_ips\":" + ipsJSON +
                          ",\"share_count\":0,\"has_pin\":false,\"shares\":[],\"server_url\":\"" +
                          url + "\"}\n");
}

TEST_F(ApiTest, SharesListsRecordsInKeyOrderWithEscapedMarkup) {
    EXPECT_EQ(Get("/api/shares").body, "[]\n");
    files.Mkdir("b&");  // "<" and ">" cannot stand in a Windows name
    files.Mkdir("a");
    Share(files.str() + "/b&");
    Share(files.str() + "/a");
    auto r = Post("/api/shares", "ignored");
    ASSERT_EQ(r.status, 200);
    auto a = r.body.find("\"name\":\"a\"");
    auto b = r.body.find("\"name\":\"b\\u0026\"");
    ASSERT_NE(a, std::string::npos) << r.body;
    ASSERT_NE(b, std::string::npos) << r.body;
    EXPECT_LT(a, b);
    EXPECT_TRUE(r.body.starts_with("[{\"id\":\"")) << r.body;
    EXPECT_TRUE(r.body.ends_with("}]\n"));
}

TEST_F(ApiTest, CrossOriginPostsRefusedOnEveryStateChangingRoute) {
    for (const char* route : {"/api/share", "/api/unshare", "/api/upload", "/api/pin"}) {
        SCOPED_TRACE(route);
        auto r = Post(route, "{}", {{"Origin", "http://evil.example"}, OwnerHeader()});
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Cross-origin request refused\n");
    }
    // A page whose name was pointed at this server sends a matching Origin.
    for (const char* route : {"/api/unshare", "/api/upload", "/api/pin?action=set"}) {
        SCOPED_TRACE(route);
        std::string host = "rebound.example:" + std::to_string(port);
        auto r = Post(route, "{\"pin\":\"1\"}", {{"Host", host}, {"Origin", "http://" + host}});
        EXPECT_EQ(r.status, 403);
    }
    EXPECT_EQ(manager->GetPIN(), "");
    auto same = Post("/api/pin", "{}", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}});
    EXPECT_EQ(same.status, 200);
    EXPECT_EQ(same.body, "{\"valid\":true}\n");
}

TEST_F(ApiTest, SiteRootAndRouting) {
    auto index = Get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(Get("/app.js").Header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(Get("/style.css").Header("Content-Type"), "text/css; charset=utf-8");
    auto redirect = Get("/index.html");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.Header("Location"), "./");
    for (const char* path : {"/favicon.ico", "/api", "/api/other", "/api/status/", "/api/statusx",
                             "/api/browse/x", "/nothing"}) {
        SCOPED_TRACE(path);
        auto r = Get(path);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "404 page not found\n");
    }
    EXPECT_EQ(testing_support::Fetch(port, "DELETE", "/api/status").status, 200);
}

TEST_F(ApiTest, NonCanonicalPathsRedirectWithQueryKept) {
    auto r = Get("//api//status?x=1");
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.Header("Location"), "/api/status?x=1");
    auto dots = Get("/a/../api/status");
    EXPECT_EQ(dots.status, 301);
    EXPECT_EQ(dots.Header("Location"), "/api/status");
}

TEST_F(PinTest, GateTable) {
    struct Row {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        int want;
    } rows[] = {
        {"/api/shares", {}, 401},
        {"/api/shares", {{"X-PIN", "1234"}}, 200},
        {"/api/shares?pin=1234", {}, 200},
        {"/api/shares?pin=1234", {{"X-PIN", "9999"}}, 401},  // a non-empty header wins
        {"/api/shares?pin=1234", {{"X-PIN", ""}}, 200},
        {"/api/shares", {{"X-PIN", "  1234 "}}, 200},
        {"/api/shares?pin=%201234%20", {}, 200},
        {"/", {}, 200},
        {"/app.js", {}, 200},
        {"/api.js", {}, 200},  // a module the page's script loads
        {"/nothing.js", {}, 401},
        {"/style.css", {}, 200},
        {"/favicon.ico", {}, 404},
        {"/api/status", {}, 200},
        {"/api/statusx", {}, 404},
        {"/api/pinx", {}, 404},
        {"/index.html", {}, 401},
        {"/api/qrcode", {}, 401},
        {"/api/other", {}, 401},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        auto r = Get(row.target, row.headers);
        EXPECT_EQ(r.status, row.want);
        if (row.want == 401) {
            EXPECT_EQ(r.body, "PIN Required\n");
        }
    }
}

TEST_F(PinTest, StatusAnswersWithoutPinButListsSharesOnlyWithIt) {
    files.Mkdir("secret");
    Share(files.str() + "/secret");
    auto anonymous = base::json::DecodeFirst(Get("/api/status").body);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ((*anonymous)["has_pin"], true);
    EXPECT_EQ((*anonymous)["shares"], base::json::Value::array());
    EXPECT_EQ((*anonymous)["share_count"], 0);
    auto holder = base::json::DecodeFirst(Get("/api/status", {{"X-PIN", "1234"}}).body);
    ASSERT_TRUE(holder);
    EXPECT_EQ((*holder)["share_count"], 1);
    EXPECT_EQ((*holder)["shares"][0]["name"], "secret");
}

TEST_F(PinTest, CheckAndSet) {
    EXPECT_EQ(Post("/api/pin", "{\"pin\":\"1234\"}").body, "{\"valid\":true}\n");
    EXPECT_EQ(Post("/api/pin", "{\"PIN\":\" 1234 \"}").body, "{\"valid\":true}\n");
    EXPECT_EQ(Post("/api/pin", "{\"pin\":\"12345\"}").body, "{\"valid\":false}\n");
    EXPECT_EQ(Post("/api/pin", "garbage").body, "{\"valid\":false}\n");
    EXPECT_EQ(Get("/api/pin").status, 405);

    // Setting needs the current PIN; the body's PIN is the new one.
    EXPECT_EQ(Post("/api/pin?action=set", "{\"pin\":\"1234\"}").status, 401);
    EXPECT_EQ(Post("/api/pin?action=SET", "{\"pin\":\"1234\"}").body, "{\"valid\":true}\n");
    auto set = Post("/api/pin?action=set", "{\"pin\":\"5678\"}", {{"X-PIN", "1234"}});
    EXPECT_EQ(set.body, "{\"success\":true}\n");
    EXPECT_TRUE(manager->VerifyPIN("5678"));
    EXPECT_FALSE(manager->VerifyPIN("1234"));

    // Blanks remove the PIN: everything passes again.
    Post("/api/pin?action=set", "{\"pin\":\"   \"}", {{"X-PIN", "5678"}});
    EXPECT_EQ(manager->GetPIN(), "");
    EXPECT_EQ(Get("/api/shares").status, 200);
}

TEST_F(PinTest, EleventhWrongPinIsRefusedEvenWhenRight) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Get("/api/shares", {{"X-PIN", "wrong"}}).status, 401);
    }
    auto locked = Get("/api/shares", {{"X-PIN", "1234"}});
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body, "Too many failed PIN attempts\n");
    EXPECT_EQ(Post("/api/pin", "{\"pin\":\"1234\"}").status, 429);
    // The exempt routes still answer, so the page can say what happened.
    EXPECT_EQ(Get("/api/status").status, 200);
}

TEST_F(PinTest, RequestsWithoutAPinAreNotGuesses) {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Get("/api/shares").status, 401);
    EXPECT_EQ(Get("/api/shares", {{"X-PIN", "1234"}}).status, 200);
}

TEST_F(ApiTest, FirstPinOnlyFromThisComputer) {
    auto w = PostFrom("192.168.1.50", "/api/pin?action=set", "{\"pin\":\"1111\"}",
                      {{"Host", "192.168.1.2:8080"}});
    EXPECT_EQ(w->status, 403);
    EXPECT_EQ(manager->GetPIN(), "");

    EXPECT_EQ(Post("/api/pin?action=set", "{\"pin\":\"1111\"}").body, "{\"success\":true}\n");
    EXPECT_TRUE(manager->VerifyPIN("1111"));
}

}  // namespace
}  // namespace server
