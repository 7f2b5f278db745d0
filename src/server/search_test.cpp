/*
 * Tests the /api/search route through the fixture's HTTP helpers. The `search` helper fetches a
 * reply, splits its newline-delimited JSON into decoded lines and keeps the last line apart as the
 * end record, which carries "done", "count" and, when the reply stopped early, "cut". The tests
 * check case-insensitive name matching below a chosen folder and the fields of a match. They also
 * cover the 1000-match limit, the error replies and the PIN gate.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "server/test_fixture.h"

namespace server {
namespace {

using testing_support::QueryEscape;

// The lines of a search reply, each decoded; the last one tells how it ended.
struct Found {
    // Every decoded line but the last, in the order the reply streamed them.
    std::vector<base::json::Value> items;
    // The last line. It stays a default value when no line decoded, and then the "done" check in
    // `search` fails.
    base::json::Value end;
};

class SearchTest : public ServerTest {
 protected:
    // Only `subPath` and `q` are query-escaped; `id` goes in as given. A reply must be 200 with
    // the NDJSON content type, and every line, the last included, must end in '\n'.
    Found search(const std::string& id, const std::string& subPath, const std::string& q) {
        auto r = Get("/api/search?share_id=" + id + "&subpath=" + QueryEscape(subPath) +
                     "&q=" + QueryEscape(q));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("Content-Type"), "application/x-ndjson");
        Found found;
        std::size_t at = 0;
        while (at < r.body.size()) {
            std::size_t end = r.body.find('\n', at);
            EXPECT_NE(end, std::string::npos) << "every line ends with a newline";
            // A trailing piece without a newline has already failed the check above; the loop
            // stops rather than searching from npos.
            if (end == std::string::npos) break;
            auto v = base::json::DecodeFirst(r.body.substr(at, end - at));
            EXPECT_TRUE(v) << r.body.substr(at, end - at);
            // A line that fails to decode is reported and dropped, so `items` may then hold fewer
            // entries than the reply had lines.
            if (v) found.items.push_back(*v);
            at = end + 1;
        }
        // The guard keeps an empty body from popping an empty vector; `end` then stays empty and
        // the "done" check below fails.
        if (!found.items.empty()) {
            found.end = found.items.back();
            found.items.pop_back();
        }
        // Each reply must close with "done": true, even one cut short by the limit.
        EXPECT_EQ(found.end["done"], true);
        return found;
    }

    // "rel_path" of every match, "/" added to folders.
    static std::set<std::string> relPaths(const Found& f) {
        // A set, so the order in which matches stream is not tested. Two matches with the same
        // path would collapse into one.
        std::set<std::string> out;
        for (const auto& item : f.items) {
            // A folder match with rel_path "docs/Plage" becomes "docs/Plage/", so folders and
            // files can be told apart in `want`.
            out.insert(item["rel_path"].get<std::string>() + (item["is_dir"] == true ? "/" : ""));
        }
        return out;
    }
};

TEST_F(SearchTest, MatchesNamesAcrossSubfoldersWithoutRegardToCase) {
    files.Write("Photos/\xC3\x89t\xC3\xA9 2024/PLAGE.jpg", "12345");  // "Été 2024"
    files.Write("Photos/plage-notes.txt", "n");
    files.Write("docs/Plage/readme.md", "r");
    files.Write("docs/other.txt", "o");
    files.Write("plain.txt", "p");
    const std::string id = Share(files.str());

    // Matching is on each entry's own name, not its whole path. "plage" finds the folder
    // "docs/Plage" but not "docs/Plage/readme.md" below it. Blanks around the query are ignored ("
    // PLAGE "), and paths are given relative to `subPath`, so the "Photos" row drops the "Photos/"
    // prefix.
    struct Row {
        const char* subPath;
        const char* q;
        std::set<std::string> want;
    } rows[] = {
        {"",
         "plage",
         {"Photos/\xC3\x89t\xC3\xA9 2024/PLAGE.jpg", "Photos/plage-notes.txt", "docs/Plage/"}},
        {"",
         "  PLAGE ",
         {"Photos/\xC3\x89t\xC3\xA9 2024/PLAGE.jpg", "Photos/plage-notes.txt", "docs/Plage/"}},
        // Letters beyond ASCII fold too: "ÉTÉ" finds "Été".
        {"", "\xC3\x89T\xC3\x89", {"Photos/\xC3\x89t\xC3\xA9 2024/"}},
        {"Photos", "plage", {"\xC3\x89t\xC3\xA9 2024/PLAGE.jpg", "plage-notes.txt"}},
        {"docs", "txt", {"other.txt"}},
        {"", "nothing like it", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.subPath) + " " + row.q);
        auto found = search(id, row.subPath, row.q);
        EXPECT_EQ(relPaths(found), row.want);
        // The end record's count equals the number of match lines when nothing was cut.
        EXPECT_EQ(found.end["count"], row.want.size());
        EXPECT_FALSE(found.end.contains("cut"));
    }

    // A match carries what a listing entry does, its path in the share
    // (which the other routes take as subpath), and its path below the
    // folder searched.
    auto found = search(id, "Photos", "PLAGE.JPG");
    ASSERT_EQ(found.items.size(), 1u);
    const auto& item = found.items[0];
    std::vector<std::string> fields;
    // The expected vector fixes the order in which `items()` yields the keys, not just the set of
    // keys.
    for (const auto& [k, v] : item.items()) fields.push_back(k);
    EXPECT_EQ(fields, (std::vector<std::string>{"name", "path", "is_dir", "size", "mod_time", "ext",
                                                "rel_path"}));
    EXPECT_EQ(item["name"], "PLAGE.jpg");
    EXPECT_EQ(item["path"], "Photos/\xC3\x89t\xC3\xA9 2024/PLAGE.jpg");
    EXPECT_EQ(item["rel_path"], "\xC3\x89t\xC3\xA9 2024/PLAGE.jpg");
    // Five bytes, from the "12345" written above.
    EXPECT_EQ(item["size"], 5);
    EXPECT_EQ(item["ext"], ".jpg");
    EXPECT_TRUE(base::time::ParseRFC3339(item["mod_time"].get<std::string>()));
    // Feeding "path" back as a download subpath shows it is relative to the share root, not to the
    // folder searched.
    auto download = Get("/api/download?share_id=" + id +
                        "&subpath=" + QueryEscape(item["path"].get<std::string>()));
    EXPECT_EQ(download.body, "12345");
}

// There are 1005 names containing "f" and one, "many/z.txt", without it. The reply stops at 1000
// matches, reports that count rather than 1005, and names "count" as the reason it was cut.
TEST_F(SearchTest, StopsAtTheCountLimitAndSaysSo) {
    for (int i = 0; i < 1005; ++i) files.Write("many/f" + std::to_string(i) + ".txt", "");
    files.Write("many/z.txt", "");
    const std::string id = Share(files.str());
    auto found = search(id, "", "f");
    EXPECT_EQ(found.items.size(), 1000u);
    EXPECT_EQ(found.end["count"], 1000);
    EXPECT_EQ(found.end["cut"], "count");
    // Below the limit the reply is whole.
    auto few = search(id, "many", "z");
    EXPECT_EQ(few.end["count"], 1);
    EXPECT_FALSE(few.end.contains("cut"));
}

// From the rows: an unknown or missing share_id is 403. A file share refuses a subpath with 403
// and, since search needs a folder, answers 404 without one. A missing subpath, or one naming a
// file, is 404. A query that is blank or absent is 400.
TEST_F(SearchTest, ErrorReplies) {
    files.Write("f.txt", "x");
    const std::string folderID = Share(files.str());
    const std::string fileID = Share((files.path() / "f.txt").string());
    struct Row {
        std::string query;
        int status;
        const char* body;
    } rows[] = {
        {"share_id=0123456789abcdef&q=f", 403, "share not found\n"},
        {"q=f", 403, "share not found\n"},
        {"share_id=" + fileID + "&subpath=f.txt&q=f", 403,
         "item is a single file, subpath not allowed\n"},
        {"share_id=" + fileID + "&q=f", 404, "Path not found\n"},
        {"share_id=" + folderID + "&subpath=missing&q=f", 404, "Path not found\n"},
        {"share_id=" + folderID + "&subpath=f.txt&q=f", 404, "Path not found\n"},
        {"share_id=" + folderID + "&q=%20", 400, "Missing search text\n"},
        {"share_id=" + folderID, 400, "Missing search text\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        auto r = Get("/api/search?" + row.query);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.body, row.body);
    }
    // The Host rule of every API route.
    auto foreign = Get("/api/search?share_id=" + folderID + "&q=f", {{"Host", "evil.example"}});
    EXPECT_EQ(foreign.status, 403);
}

TEST_F(PinTest, SearchNeedsThePin) {
    files.Write("secret.txt", "s");
    const std::string id = Share(files.str());
    const std::string target = "/api/search?share_id=" + id + "&q=secret";
    // The fixture's PIN is "1234"; without the X-PIN header the route answers 401.
    auto refused = Get(target);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "PIN Required\n");
    auto allowed = Get(target, {{"X-PIN", "1234"}});
    EXPECT_EQ(allowed.status, 200);
    EXPECT_NE(allowed.body.find("\"name\":\"secret.txt\""), std::string::npos) << allowed.body;
}

}  // namespace
}  // namespace server
