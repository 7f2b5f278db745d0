// Adding and removing shares through the API, and who may.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "base/paths.h"
#include "server/test_fixture.h"

namespace server {
namespace {

using testing_support::Fetch;
using testing_support::QueryEscape;

// Each test gets a fresh Server on a loopback port, a fresh Manager and empty temporary folders
// from ServerTest::SetUp.
class SharesTest : public ServerTest {};

TEST_F(SharesTest, ShareAndUnshareThroughTheAPI) {
    files.Mkdir("Photos");
    std::string dir = files.str() + "/Photos";
    std::string body = base::json::Compact({{"path", dir}});
    // The path travels in a JSON record, which requestedPath prefers over the query; the share
    // route needs the owner header.
    auto r = Post("/api/share", body, {OwnerHeader()});
    ASSERT_EQ(r.status, 200) << r.body;
    auto item = base::json::DecodeFirst(r.body);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["name"], "Photos");
    EXPECT_EQ(manager->GetShares().size(), 1u);

    // Sharing the same folder a second time must return a byte-identical body, so AddShare hands
    // back the existing record instead of making another.
    auto again = Post("/api/share", body, {OwnerHeader()});
    EXPECT_EQ(again.body, r.body);  // the same record, same id and time

    // No owner header here: Fetch comes from loopback and no PIN is set, and that lets an unshare
    // through.
    auto gone = Post("/api/unshare", body);
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.body, "{\"status\":\"success\"}\n");
    // The folder is no longer shared, so RemoveShare fails and HandleUnshare sends its message as
    // a plain-text 400.
    auto twice = Post("/api/unshare", body);
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.body, "path is not shared\n");
    EXPECT_EQ(twice.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(twice.Header("X-Content-Type-Options"), "nosniff");
}

// The serving program's console gets a line for every share and unshare
// request: the file manager's hand-offs show there.
class ToldSharesTest : public ServerTest {
 protected:
    // SetUp calls configure before StartOnPorts, so the sink is in place for the first request;
    // the lock keeps the server's appends and Told apart.
    void configure(Server& s) override {
        s.TellSharesTo([this](std::string_view line) {
            std::lock_guard lock(mu);
            lines += line;
        });
    }
    std::string Told() {
        std::lock_guard lock(mu);
        return lines;
    }
    std::mutex mu;
    std::string lines;
};

TEST_F(ToldSharesTest, EveryShareAndUnshareIsToldAndSoIsARefusal) {
    files.Mkdir("Photos");
    const std::string dir = files.str() + "/Photos";
    const std::string body = base::json::Compact({{"path", dir}});
    ASSERT_EQ(Post("/api/share", body, {OwnerHeader()}).status, 200);
    ASSERT_EQ(Post("/api/unshare", body).status, 200);
    const std::string missing = files.str() + "/nope";
    ASSERT_EQ(Post("/api/share", base::json::Compact({{"path", missing}}), {OwnerHeader()}).status,
              400);
    const std::string told = Told();
    // Both told lines carry the absolute form: "Shared" prints the record's Path and "Unshared"
    // prints paths::Abs of the requested path.
    const std::string canonical = base::paths::Abs(dir).value();
    const std::string shared = "Shared: " + canonical + "\nUnshared: " + canonical + "\n";
    EXPECT_EQ(told.substr(0, shared.size()), shared);
    // A refusal repeats the path as sent, not its absolute form, and only the start of the
    // manager's message is checked.
    EXPECT_TRUE(told.substr(shared.size())
                    .starts_with("Refused to share " + missing + ": path does not exist"))
        << told;
    EXPECT_TRUE(told.ends_with("\n"));

    // A path from a request cannot drive the owner's terminal.
    Post("/api/unshare", base::json::Compact({{"path", "\x1b]0;x\x07"}}));
    // That path is not shared, so the refusal is told; tell turns every byte below 0x20, and 0x7f,
    // into '?', which leaves no 0x1b for the sink.
    EXPECT_EQ(Told().find('\x1b'), std::string::npos);
    EXPECT_NE(Told().find("Refused to unshare ?]0;x?"), std::string::npos);
}

// requestedPath falls back to the query when the body does not decode, is an array or holds a
// non-text "path"; a record lacking "path", or null, still wins and leaves the path empty, hence
// 400.
TEST_F(SharesTest, SharePathFromQueryOnlyWhenBodyDoesNotDecode) {
    files.Mkdir("q");
    std::string dir = QueryEscape(files.str() + "/q");
    struct Row {
        std::string body;
        int want;
        std::string wantBody;
    } rows[] = {
        {"", 200, ""},
        {"not json", 200, ""},
        {"[1,2]", 200, ""},
        {"{\"path\":42}", 200, ""},
        {"{\"path\":\"\"}", 400, "path parameter required\n"},
        {"{\"other\":1}", 400, "path parameter required\n"},
        {"null", 400, "path parameter required\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // Clears the share left by an earlier 200 row so each row adds it afresh; when nothing is
        // shared the failure is ignored.
        manager->RemoveShare(files.str() + "/q");
        auto r = Post("/api/share?path=" + dir, row.body, {OwnerHeader()});
        EXPECT_EQ(r.status, row.want);
        // An empty wantBody means only the status is checked.
        if (!row.wantBody.empty()) {
            EXPECT_EQ(r.body, row.wantBody);
        }
    }
}

// These routes accept POST only, and a GET is answered 405 with a fixed plain-text message.
TEST_F(SharesTest, ShareErrors) {
    auto get = testing_support::Fetch(port, "GET", "/api/share", {OwnerHeader()});
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.body, "Method not allowed\n");
    EXPECT_EQ(Get("/api/unshare").status, 405);
    EXPECT_EQ(Get("/api/pin").status, 405);
    auto missing =
        Post("/api/share", base::json::Compact({{"path", files.str() + "/nope"}}), {OwnerHeader()});
    EXPECT_EQ(missing.status, 400);
    EXPECT_TRUE(missing.body.starts_with("path does not exist: ")) << missing.body;
    // An empty body with no query leaves the path empty.
    EXPECT_EQ(Post("/api/share", "", {OwnerHeader()}).body, "path parameter required\n");
}

// Sharing is for the owner's programs on this PC: the token from the
// runtime record (which other accounts cannot read), from a loopback peer,
// naming a loopback host, with no Origin.
TEST_F(SharesTest, ShareNeedsTheOwnerTokenFromThisComputer) {
    files.Mkdir("x");
    const std::string dir = files.str() + "/x";
    const std::string body = base::json::Compact({{"path", dir}});
    const std::string token = srv->OwnerToken();
    // At 32 characters or more, the first 16 form a strict prefix, used by the "part of the token"
    // row.
    ASSERT_GE(token.size(), 32u);
    std::string wrong = token;
    // Switches the last character between '0' and '1', giving a token of the same length that
    // differs in one place.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    const std::string here = "127.0.0.1:" + std::to_string(port);
    const char* kNoToken = "Sharing needs the owner token of the running instance\n";
    const char* kElsewhere = "Sharing is only allowed from this computer\n";
    struct Row {
        const char* name;
        // The address handed to RequestFrom; only a "127." prefix counts as loopback.
        const char* peer;
        std::vector<std::pair<std::string, std::string>> headers;
        int want;
        std::string wantBody;
    } rows[] = {
        {"no token", "127.0.0.1", {}, 403, kNoToken},
        {"empty token", "127.0.0.1", {{"X-Owner-Token", ""}}, 403, kNoToken},
        {"wrong token", "127.0.0.1", {{"X-Owner-Token", wrong}}, 403, kNoToken},
        {"part of the token", "127.0.0.1", {{"X-Owner-Token", token.substr(0, 16)}}, 403, kNoToken},
        {"token with a PIN instead", "127.0.0.1", {{"X-PIN", token}}, 403, kNoToken},
        {"right token", "127.0.0.1", {{"X-Owner-Token", token}}, 200, ""},
        {"right token, another peer", "192.168.1.50", {{"X-Owner-Token", token}}, 403, kElsewhere},
        {"right token, a host of the network",
         "127.0.0.1",
         {{"X-Owner-Token", token}, {"Host", "192.168.1.2:" + std::to_string(port)}},
         403,
         kElsewhere},
        {"right token, a rebound name",
         "127.0.0.1",
         {{"X-Owner-Token", token}, {"Host", "attacker.example:" + std::to_string(port)}},
         403,
         "Host name not served here: use the address of this computer\n"},
        {"right token, sent by a page",
         "127.0.0.1",
         {{"X-Owner-Token", token}, {"Origin", "http://" + here}},
         403,
         kElsewhere},
    };
    // Each row is independent: the share it may add is removed before the next row runs.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto w = PostFrom(row.peer, "/api/share", body, row.headers);
        EXPECT_EQ(w->status, row.want);
        if (!row.wantBody.empty()) {
            EXPECT_EQ(w->body, row.wantBody);
        }
        // Only a 200 leaves a share behind, and RemoveShare then clears it, its result ignored.
        EXPECT_EQ(manager->GetShares().size(), row.want == 200 ? 1u : 0u);
        (void)manager->RemoveShare(dir);
    }
}

TEST_F(SharesTest, UnshareFromAnotherDeviceNeedsAPinToBeSet) {
    files.Mkdir("x");
    const std::string dir = files.str() + "/x";
    // Shares through the manager, past the gate, so only the unshare is under test.
    Share(dir);
    const std::string body = base::json::Compact({{"path", dir}});
    // A network peer naming the network address, with no PIN set, is refused with 403, and the
    // share stays.
    auto remote = PostFrom("192.168.1.50", "/api/unshare", body,
                           {{"Host", "192.168.1.2:" + std::to_string(port)}});
    EXPECT_EQ(remote->status, 403);
    EXPECT_EQ(remote->body, "Unsharing from another device needs a PIN to be set\n");
    EXPECT_EQ(manager->GetShares().size(), 1u);
    // The status tells that device's page so, and this PC's page otherwise.
    EXPECT_NE(GetFrom("192.168.1.50", "/api/status")->body.find("\"can_unshare\":false"),
              std::string::npos);
    EXPECT_NE(Get("/api/status").body.find("\"can_unshare\":true"), std::string::npos);
    // This PC's page may, as before.
    EXPECT_EQ(Post("/api/unshare", body).status, 200);
    EXPECT_TRUE(manager->GetShares().empty());
}

// With a PIN set, another device's page may offer Unshare: the PIN it
// presents lets the request through.
TEST_F(PinTest, WithAPinEveryDevicesPageMayOfferUnshare) {
    // PinTest sets "1234", so can_unshare is true for a network peer even before it presents the
    // PIN, since the status asks only whether one is set.
    EXPECT_NE(GetFrom("192.168.1.50", "/api/status")->body.find("\"can_unshare\":true"),
              std::string::npos);
}

// The file manager's hand-off cannot ask for the PIN: the owner token stands
// in for it, on the two routes of the hand-off only.
TEST_F(PinTest, OwnerTokenStandsInForThePinOnShareAndUnshare) {
    files.Mkdir("x");
    const std::string body = base::json::Compact({{"path", files.str() + "/x"}});
    struct Row {
        const char* name;
        const char* method;
        const char* target;
        std::vector<std::pair<std::string, std::string>> headers;
        // Rows run in order on shared state: rows 1 and 6 share the folder and rows 3 and 7
        // unshare it, so the list ends empty.
        int want;
    } rows[] = {
        {"share with the token", "POST", "/api/share", {OwnerHeader()}, 200},
        {"unshare without either", "POST", "/api/unshare", {}, 401},
        {"unshare with the token", "POST", "/api/unshare", {OwnerHeader()}, 200},
        {"share with the PIN alone", "POST", "/api/share", {{"X-PIN", "1234"}}, 403},
        {"other routes want the PIN", "GET", "/api/shares", {OwnerHeader()}, 401},
        {"share with both", "POST", "/api/share", {OwnerHeader(), {"X-PIN", "1234"}}, 200},
        {"unshare with the PIN", "POST", "/api/unshare", {{"X-PIN", "1234"}}, 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Fetch connects from loopback, so only the token and the PIN decide each row.
        auto r = Fetch(port, row.method, row.target, row.headers, body);
        EXPECT_EQ(r.status, row.want) << r.body;
    }
    EXPECT_TRUE(manager->GetShares().empty());

    // With a PIN set, the PIN holder may unshare from another device.
    Share(files.str() + "/x");
    const std::vector<std::pair<std::string, std::string>> remote = {
        {"Host", "192.168.1.2:" + std::to_string(port)}};
    // With a PIN set, a network peer without it gets 401 rather than the 403 seen when no PIN
    // exists.
    EXPECT_EQ(PostFrom("192.168.1.50", "/api/unshare", body, remote)->status, 401);
    auto withPIN = remote;
    withPIN.emplace_back("X-PIN", "1234");
    // Adding the PIN header is enough to unshare from the other device.
    EXPECT_EQ(PostFrom("192.168.1.50", "/api/unshare", body, withPIN)->status, 200);
    EXPECT_TRUE(manager->GetShares().empty());
}

}  // namespace
}  // namespace server
