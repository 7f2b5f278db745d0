/*
 * Tests the listing path helpers and the browse endpoint. Table rows run EntrySubPath,
 * EntryPathPrefix and EchoSubPath for both path flavors without a server. BrowseTest then shares
 * fixture folders and requests /api/browse. It checks the reply's key order, entry order and
 * fields, the echoed subpath, the single-file form and the error replies.
 */
#include <gtest/gtest.h>

#include "server/listing.h"
#include "server/test_fixture.h"

namespace server {
namespace {

using base::paths::Flavor;
using testing_support::QueryEscape;

TEST(EntrySubPath, JoinsAndCleansWithSlashes) {
    struct Row {
        const char* subPath;
        Flavor flavor;
        const char* want;
    } rows[] = {
        {"", Flavor::kPosix, "a.txt"},
        {"/", Flavor::kPosix, "/a.txt"},
        {"docs", Flavor::kPosix, "docs/a.txt"},
        {"/docs/", Flavor::kPosix, "/docs/a.txt"},
        {"docs//x/../", Flavor::kPosix, "docs/a.txt"},
        {"", Flavor::kWindows, "a.txt"},
        {"/", Flavor::kWindows, "/a.txt"},
        {"docs\\sub", Flavor::kWindows, "docs/sub/a.txt"},
        {"\\docs\\", Flavor::kWindows, "/docs/a.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.subPath) + (row.flavor == Flavor::kPosix ? " posix" : " win"));
        EXPECT_EQ(EntrySubPath(row.subPath, "a.txt", row.flavor), row.want);
        // The prefix must always join to the same path as EntrySubPath. For "/docs/" the prefix is
        // "/docs/", and for "" it is "", so the name appends directly.
        EXPECT_EQ(EntryPathPrefix(row.subPath, row.flavor) + "a.txt", row.want);
    }
    // On POSIX a backslash belongs to the name.
    EXPECT_EQ(EntrySubPath("docs", "a\\b", Flavor::kPosix), "docs/a\\b");
}

TEST(EchoSubPath, BackslashesBecomeSlashesOnWindowsOnly) {
    EXPECT_EQ(EchoSubPath("docs\\sub", Flavor::kWindows), "docs/sub");
    // Echoing swaps separators and nothing else: empty segments, "." and trailing slashes stay as
    // sent.
    EXPECT_EQ(EchoSubPath("/docs//./x/", Flavor::kWindows), "/docs//./x/");
    EXPECT_EQ(EchoSubPath("docs\\sub", Flavor::kPosix), "docs\\sub");
}

class BrowseTest : public ServerTest {
 protected:
    // A null subPath leaves the key out of the query entirely. A non-200 reply comes back as the
    // body wrapped in a JSON string, so callers can still compare it.
    base::json::Value browse(const std::string& id, const char* subPath, int wantStatus = 200) {
        std::string target = "/api/browse?share_id=" + id;
        if (subPath) target += "&subpath=" + QueryEscape(subPath);
        auto r = Get(target);
        EXPECT_EQ(r.status, wantStatus) << r.body;
        if (r.status != 200) return base::json::Value(r.body);
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        auto v = base::json::DecodeFirst(r.body);
        EXPECT_TRUE(v) << r.body;
        return v ? *v : base::json::Value();
    }
    // Collects one field from each item, in reply order.
    static std::vector<std::string> names(const base::json::Value& reply, const char* key) {
        std::vector<std::string> out;
        for (const auto& item : reply["items"]) out.push_back(item[key]);
        return out;
    }
};

TEST_F(BrowseTest, ListsByteOrderWithEntryDetails) {
    files.Write("B.txt", "12345");
    files.Write("a.txt", "");
    files.Write("Zeta/inner.md", "x");
    files.Write(".hidden", "h");
    std::string id = Share(files.str());

    auto reply = browse(id, nullptr);
    std::vector<std::string> keys;
    for (const auto& [k, v] : reply.items()) keys.push_back(k);
    // The keys come out in the order the body writes them, not sorted.
    EXPECT_EQ(keys, (std::vector<std::string>{"items", "share", "subpath"}));
    EXPECT_EQ(names(reply, "name"),
              (std::vector<std::string>{".hidden", "B.txt", "Zeta", "a.txt"}));
    EXPECT_EQ(reply["share"]["id"], id);
    EXPECT_EQ(reply["subpath"], "");

    // Index 1 is B.txt, from the byte order checked above.
    const auto& b = reply["items"][1];
    std::vector<std::string> fields;
    for (const auto& [k, v] : b.items()) fields.push_back(k);
    EXPECT_EQ(fields,
              (std::vector<std::string>{"name", "path", "is_dir", "size", "mod_time", "ext"}));
    EXPECT_EQ(b["path"], "B.txt");
    EXPECT_EQ(b["is_dir"], false);
    EXPECT_EQ(b["size"], 5);
    EXPECT_EQ(b["ext"], ".txt");
    EXPECT_TRUE(base::time::ParseRFC3339(b["mod_time"].get<std::string>()));
    const auto& zeta = reply["items"][2];
    EXPECT_EQ(zeta["is_dir"], true);
    // A folder reports size 0 and no extension.
    EXPECT_EQ(zeta["size"], 0);
    EXPECT_EQ(zeta["ext"], "");
    // A leading dot counts as an extension, so the whole name ".hidden" is the extension.
    EXPECT_EQ(reply["items"][0]["ext"], ".hidden");
}

TEST_F(BrowseTest, SubPathIsEchoedAndPrefixesItemPaths) {
    files.Write("top.txt", "t");
    files.Write("docs/sub/deep.txt", "d");
    std::string id = Share(files.str());
    // "docs/sub/.." is echoed as sent, but its first item's path is cleaned to "docs/sub". With no
    // sub-path the first item is "docs", because 'd' sorts before 't'.
    struct Row {
        const char* subPath;  // nullptr: no key at all
        const char* echo;
        const char* firstPath;
    } rows[] = {
        {nullptr, "", "docs"},
        {"", "", "docs"},
        {"/", "/", "/docs"},
        {"docs", "docs", "docs/sub"},
        {"/docs/", "/docs/", "/docs/sub"},
        {"docs/sub/..", "docs/sub/..", "docs/sub"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.subPath ? row.subPath : "(absent)");
        auto reply = browse(id, row.subPath);
        EXPECT_EQ(reply["subpath"], row.echo);
        ASSERT_FALSE(reply["items"].empty());
        EXPECT_EQ(reply["items"][0]["path"], row.firstPath);
    }
}

TEST_F(BrowseTest, BackslashSubPathOnWindows) {
    if (base::paths::NativeFlavor() != Flavor::kWindows)
        GTEST_SKIP() << "\\ separates on Windows only";
    files.Write("docs/sub/deep.txt", "d");
    auto reply = browse(Share(files.str()), "docs\\sub");
    EXPECT_EQ(reply["subpath"], "docs/sub");
    // Both the echo and the item paths use forward slashes.
    EXPECT_EQ(names(reply, "path"), std::vector<std::string>{"docs/sub/deep.txt"});
}

TEST_F(BrowseTest, EmptyFolderGivesEmptyArray) {
    files.Mkdir("empty");
    auto r = Get("/api/browse?share_id=" + Share(files.str()) + "&subpath=empty");
    EXPECT_EQ(r.status, 200);
    // An empty folder gives "[]" with nothing between the brackets, followed directly by the
    // share.
    EXPECT_TRUE(r.body.starts_with("{\"items\":[],\"share\":{")) << r.body;
}

TEST_F(BrowseTest, SingleFileForm) {
    files.Write("docs/report.PDF", "%PDF-1.4");
    std::string folderID = Share(files.str());
    // The file itself is shared, not a folder that holds it.
    std::string fileID = Share((files.path() / "docs" / "report.PDF").string());

    // For a single-file share, both an empty sub-path and "/" name the shared file.
    for (const char* subPath : {"", "/"}) {
        SCOPED_TRACE(subPath);
        auto reply = browse(fileID, subPath);
        EXPECT_FALSE(reply.contains("subpath"));
        ASSERT_EQ(reply["items"].size(), 1u);
        EXPECT_EQ(reply["items"][0]["name"], "report.PDF");
        // In the single-file form the item has an empty path and the reply has no subpath key.
        EXPECT_EQ(reply["items"][0]["path"], "");
        EXPECT_EQ(reply["items"][0]["is_dir"], false);
        EXPECT_EQ(reply["items"][0]["size"], 8);
        // The extension keeps its case as found on disk.
        EXPECT_EQ(reply["items"][0]["ext"], ".PDF");
        EXPECT_EQ(reply["share"]["id"], fileID);
    }
    // A sub-path that names a file inside a folder share takes the same form.
    auto inFolder = browse(folderID, "docs/report.PDF");
    EXPECT_FALSE(inFolder.contains("subpath"));
    EXPECT_EQ(names(inFolder, "name"), std::vector<std::string>{"report.PDF"});
    EXPECT_EQ(inFolder["items"][0]["path"], "");
}

TEST_F(BrowseTest, ErrorReplies) {
    files.Write("f.txt", "x");
    std::string folderID = Share(files.str());
    std::string fileID = Share((files.path() / "f.txt").string());
    struct Row {
        std::string id;
        const char* subPath;
        int status;
        const char* body;
    } rows[] = {
        {"0123456789abcdef", "", 403, "share not found\n"},
        {"", "", 403, "share not found\n"},
        {fileID, "f.txt", 403, "item is a single file, subpath not allowed\n"},
        {folderID, "missing", 404, "Path not found\n"},
        {folderID, "f.txt/below", 404, "Path not found\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id + " " + row.subPath);
        auto r = Get("/api/browse?share_id=" + row.id + "&subpath=" + QueryEscape(row.subPath));
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.body, row.body);
        // Error replies are plain text with nosniff, unlike the JSON of a listing.
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    }
    // Upper case is another identifier.
    std::string upper = folderID;
    // Each byte is cast to unsigned char before toupper, because a negative char value is
    // undefined for it.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Get("/api/browse?share_id=" + upper).status, 403);
}

}  // namespace
}  // namespace server
