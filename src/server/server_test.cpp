/*
 * Tests the server's pure helpers and, through the fixture's real HTTP round trips, its routes.
 * The helpers covered are the port fallback list, URL formatting, the host and origin checks, and
 * PIN lockout counting per address and per IPv6 /64 as failures age. The round-trip tests cover
 * the exact status JSON, the share listing, the site root, redirects, which paths need the PIN,
 * PIN checking and setting, and the lockout as a client sees it. `ApiTest` runs without a PIN;
 * `PinTest` has the PIN "1234".
 */
#include "server/server.h"

#include <gtest/gtest.h>

#include "server/test_fixture.h"

namespace server {
namespace {

using testing_support::Fetch;
using testing_support::QueryEscape;

// Only 8080 is skipped when configured, so a configured 8081 is tried twice. An out-of-range port
// such as 70000 is passed through unchanged; binding it is left to fail.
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

// The ":port" part is left out only for 80.
TEST(FormatURL, PortPartOnlyWhenNot80) {
    EXPECT_EQ(FormatURL("192.168.1.5", 80), "http://192.168.1.5");
    EXPECT_EQ(FormatURL("localhost", 8080), "http://localhost:8080");
}

// A local share request needs all three: a loopback peer, a Host that is a loopback address or
// "localhost" in any case, and no Origin. Any 127.x.y.z address counts, but a name that merely
// starts with one does not. An empty Host is refused.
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

// A missing Origin is not cross-origin. Origin and Host compare by host, case-insensitively, and
// by port, with a missing port equal to 80. An "https" scheme or the literal "null" counts as
// cross-origin.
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

// With the machine name "mypc": IP literals, localhost, the machine name with or without ".local",
// and an empty Host are accepted. Names that only start with those, a three-part dotted number and
// a bracketed non-address are refused.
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

// Each address allows 10 failures and each IPv6 /64 allows 100. `Left` reports the smaller
// remainder of the two. IPv4-mapped IPv6 counts as the plain IPv4 address, and IPv6 text forms are
// compared as addresses, so "…:2:0::10" is "…:2::10". In the 96-failure row, a fresh address in
// that /64 has 4 tries left.
TEST(PinLockout, CountsEachAddressAndEachIPv6Slash64) {
    struct Failures {
        std::string address;
        int count;
    };
    // Ten addresses of one /64 with ten failures each (`last` fewer for the
    // last of them).
    auto spread = [](int last) {
        // Ten addresses "…::1" to "…::10" with 10 failures each gives the /64 100. `last` trims
        // the tenth address, giving 96 for spread(4).
        std::vector<Failures> out;
        for (int n = 0; n < 10; ++n) out.push_back({"2001:db8:1:2::" + std::to_string(n + 1), 10});
        out.back().count -= last;
        return out;
    };
    struct Row {
        const char* name;
        std::vector<Failures> failures;
        const char* probe;
        int left;
    } rows[] = {
        {"IPv4 address locked", {{"10.0.0.2", 10}}, "10.0.0.2", 0},
        {"IPv4-mapped is the same address", {{"10.0.0.2", 10}}, "::ffff:10.0.0.2", 0},
        {"another IPv4 address", {{"10.0.0.2", 10}}, "10.0.0.3", 10},
        {"IPv6 address locked", {{"2001:db8:1:2::10", 10}}, "2001:db8:1:2:0::10", 0},
        {"its neighbour in the /64", {{"2001:db8:1:2::10", 10}}, "2001:db8:1:2::11", 10},
        {"a /64 with 100 failures", spread(0), "2001:db8:1:2::99", 0},
        {"another /64", spread(0), "2001:db8:1:3::1", 10},
        {"a /64 with 96 failures", spread(4), "2001:db8:1:2::99", 4},
        {"an address with 8 failures", {{"2001:db8:1:2::1", 8}}, "2001:db8:1:2::1", 2},
    };
    // All rows use one instant, so no failure ages out here.
    auto t0 = PinLockout::Clock::now();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PinLockout lockout;
        for (const auto& f : row.failures) {
            for (int i = 0; i < f.count; ++i)
                ASSERT_TRUE(lockout.Take(http::PeerOf(f.address), t0));
        }
        http::Peer probe = http::PeerOf(row.probe);
        EXPECT_EQ(lockout.Left(probe, t0), row.left);
        // Blocked exactly when nothing is left, and `Take` then returns no slot.
        EXPECT_EQ(lockout.Blocked(probe, t0), row.left == 0);
        EXPECT_EQ(lockout.Take(probe, t0).has_value(), row.left > 0);
    }
}

// Nine addresses "…::2" to "…::10" take 10 failures each, 90 in the /64. All are at t0 except the
// last one of "…::10", at t0+5min. The RetryAfter values show a failure counts for ten minutes
// from when it happened.
TEST(PinLockout, FailuresAgeOutAndAGuessGivenBackLeavesBothCounts) {
    PinLockout lockout;
    auto t0 = PinLockout::Clock::now();
    const http::Peer mine = http::PeerOf("2001:db8:1:2::1");
    for (int n = 1; n <= 9; ++n) {
        for (int i = 0; i < 10; ++i) {
            // Only the 90th failure is five minutes later, so at t0+10min one failure of the /64
            // still counts.
            auto at = t0 + std::chrono::minutes(n == 9 && i == 9 ? 5 : 0);
            ASSERT_TRUE(lockout.Take(http::PeerOf("2001:db8:1:2::" + std::to_string(n + 1)), at));
        }
    }
    auto t1 = t0 + std::chrono::minutes(5);
    // Nine more for this address: the /64 holds 99, so one guess is left.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(lockout.Take(mine, t1));
    // The 100th failure of the /64 is also this address's 10th, so both limits are reached at
    // once.
    auto last = lockout.Take(mine, t1);
    ASSERT_TRUE(last);
    EXPECT_TRUE(lockout.Blocked(mine, t1));
    // A right guess gives its slot back to the address and the /64 alike.
    lockout.GiveBack(*last);
    EXPECT_EQ(lockout.Left(mine, t1), 1);
    EXPECT_EQ(lockout.Left(http::PeerOf("2001:db8:1:2::99"), t1), 1);
    // This retakes the slot, so both are full again before the aging checks.
    ASSERT_TRUE(lockout.Take(mine, t1));
    // The /64 has room again once its oldest failures age out; this address
    // once its own do.
    const http::Peer other = http::PeerOf("2001:db8:1:2::99");
    // "…::99" has no failures of its own and waits only for the /64. Its t0 failures expire at
    // t0+10min, 5 minutes after t1. This address's own failures, all at t1, expire 10 minutes
    // after t1.
    EXPECT_EQ(lockout.RetryAfter(other, t1), std::chrono::minutes(5));
    EXPECT_EQ(lockout.RetryAfter(mine, t1), std::chrono::minutes(10));
    auto t2 = t0 + std::chrono::minutes(10);
    // At t0+10min the /64 still holds the one late failure plus this address's 10, 11 in all. That
    // leaves 89, so a fresh address gets its full 10.
    EXPECT_EQ(lockout.Left(other, t2), 10);
    // Its own failures, made at t1, last until t1+10min.
    EXPECT_TRUE(lockout.Blocked(mine, t2));
    EXPECT_FALSE(lockout.Blocked(mine, t1 + std::chrono::minutes(10)));
}

class ApiTest : public ServerTest {};

// With no PIN, the full reply is pinned byte for byte. The same list of local IPs is built here;
// "local_ips" is null when there are none, and "local_url" is null until `SetLocalURL` is given a
// name.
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
                          url + "\",\"local_url\":null,\"can_unshare\":true}\n");
    // The name on the network, once announced, and taken back.
    srv->SetLocalURL("http://pc.local:8080");
    EXPECT_NE(Get("/api/status").body.find(",\"local_url\":\"http://pc.local:8080\","),
              std::string::npos);
    srv->SetLocalURL("");
    EXPECT_NE(Get("/api/status").body.find(",\"local_url\":null,"), std::string::npos);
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
        // The owner header alone does not get past a foreign Origin.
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
    // With no PIN set, a same-origin check of an empty body reports valid.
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
    // "/index.html" redirects to the page root, relative to the current path.
    EXPECT_EQ(redirect.Header("Location"), "./");
    // Near misses and subpaths of exact API routes, unknown API paths, and files the page does not
    // have all answer the plain 404.
    for (const char* path : {"/favicon.ico", "/api", "/api/other", "/api/status/", "/api/statusx",
                             "/api/browse/x", "/nothing"}) {
        SCOPED_TRACE(path);
        auto r = Get(path);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "404 page not found\n");
    }
    // The status route has no method rule, so DELETE is answered like GET.
    EXPECT_EQ(testing_support::Fetch(port, "DELETE", "/api/status").status, 200);
}

TEST_F(ApiTest, NonCanonicalPathsRedirectWithQueryKept) {
    // Doubled slashes and ".." segments are cleaned up, and the query string is kept on the
    // redirect.
    auto r = Get("//api//status?x=1");
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.Header("Location"), "/api/status?x=1");
    auto dots = Get("/a/../api/status");
    EXPECT_EQ(dots.status, 301);
    EXPECT_EQ(dots.Header("Location"), "/api/status");
}

// With the PIN "1234": the PIN may come from X-PIN or the "pin" query, with blanks trimmed. A
// non-empty header overrides the query, and an empty one falls back to it. The page and its files
// are open, except "/index.html" and unknown files. Near misses of the open routes, and
// "/favicon.ico", answer 404 without a PIN.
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

// Without the PIN, status still answers but reports no shares and a count of 0.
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
    // Both "pin" and "PIN" keys are read, with blanks trimmed. An unparsable body is just an
    // invalid PIN, not an error.
    EXPECT_EQ(Post("/api/pin", "{\"pin\":\"1234\"}").body, "{\"valid\":true}\n");
    EXPECT_EQ(Post("/api/pin", "{\"PIN\":\" 1234 \"}").body, "{\"valid\":true}\n");
    EXPECT_EQ(Post("/api/pin", "{\"pin\":\"12345\"}").body, "{\"valid\":false}\n");
    EXPECT_EQ(Post("/api/pin", "garbage").body, "{\"valid\":false}\n");
    EXPECT_EQ(Get("/api/pin").status, 405);

    // Setting needs the current PIN; the body's PIN is the new one.
    EXPECT_EQ(Post("/api/pin?action=set", "{\"pin\":\"1234\"}").status, 401);
    // The action is matched case-sensitively, so "SET" is treated as a plain check.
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

// Each wrong guess lowers X-PIN-Tries-Left from 9 to 0, and only the tenth carries Retry-After.
// After that even the right PIN gets 429 on gated routes and on /api/pin, while status stays open.
TEST_F(PinTest, EleventhWrongPinIsRefusedEvenWhenRight) {
    for (int i = 0; i < 10; ++i) {
        auto refused = Get("/api/shares", {{"X-PIN", "wrong"}});
        EXPECT_EQ(refused.status, 401);
        EXPECT_EQ(refused.Header("X-PIN-Tries-Left"), std::to_string(9 - i));
        // The last guess already says how long the lockout lasts.
        EXPECT_EQ(refused.Header("Retry-After").empty(), i < 9) << i;
    }
    auto locked = Get("/api/shares", {{"X-PIN", "1234"}});
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body, "Too many failed PIN attempts\n");
    EXPECT_EQ(Post("/api/pin", "{\"pin\":\"1234\"}").status, 429);
    // The exempt routes still answer, so the page can say what happened.
    EXPECT_EQ(Get("/api/status").status, 200);
}

TEST_F(PinTest, RequestsWithoutAPinAreNotGuesses) {
    // A request with no PIN at all is refused but uses up no tries.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Get("/api/shares").status, 401);
    EXPECT_EQ(Get("/api/shares", {{"X-PIN", "1234"}}).status, 200);
}

TEST_F(ApiTest, FirstPinOnlyFromThisComputer) {
    // Setting the first PIN from another machine on the network is refused. The same request from
    // loopback succeeds.
    auto w = PostFrom("192.168.1.50", "/api/pin?action=set", "{\"pin\":\"1111\"}",
                      {{"Host", "192.168.1.2:8080"}});
    EXPECT_EQ(w->status, 403);
    EXPECT_EQ(manager->GetPIN(), "");

    EXPECT_EQ(Post("/api/pin?action=set", "{\"pin\":\"1111\"}").body, "{\"success\":true}\n");
    EXPECT_TRUE(manager->VerifyPIN("1111"));
}

}  // namespace
}  // namespace server
