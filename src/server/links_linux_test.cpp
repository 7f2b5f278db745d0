// The link rule and the file-type rules, seen through the routes: what the
// listing shows, the archive holds; nothing is written through a link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "server/test_fixture.h"
#include "zip/test_reader.h"

namespace server {
namespace {

namespace stdfs = std::filesystem;
using testing_support::QueryEscape;

// Every file and folder below `root` with its content, links not followed:
// what a test compares before and after.
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = stdfs::recursive_directory_iterator(root);
         it != stdfs::recursive_directory_iterator(); ++it) {
        std::string rel = stdfs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            out[rel] = base::fs::ReadFile(base::fs::FromPath(it->path())).value_or("");
        } else {
            out[rel] = "/";
        }
    }
    return out;
}

class LinksTest : public ServerTest {
 protected:
    // A share holding each kind of link, and a folder outside it.
    void SetUp() override {
        ServerTest::SetUp();
        files.Write("share/plain.txt", "plain");
        files.Write("share/real/inner.txt", "inner");
        files.Write("outside/secret.txt", "outside");
        const stdfs::path share = files.path() / "share";
        stdfs::create_symlink(share / "plain.txt", share / "file-link");
        stdfs::create_directory_symlink(share / "real", share / "folder-link-inside");
        stdfs::create_directory_symlink(files.path() / "outside", share / "folder-link-outside");
        stdfs::create_directory_symlink(share, share / "real" / "loop");
        stdfs::create_symlink(share / "nothing", share / "dangling");
        id = Share(share.string());
    }

    std::set<std::string> browse(const std::string& subpath) {
        auto r = Get("/api/browse?share_id=" + id + "&subpath=" + QueryEscape(subpath));
        EXPECT_EQ(r.status, 200) << subpath;
        std::set<std::string> names;
        auto v = base::json::DecodeFirst(r.body);
        if (!v) return names;
        for (const auto& item : (*v)["items"]) {
            names.insert(item["name"].get<std::string>() + (item["is_dir"] == true ? "/" : ""));
        }
        return names;
    }

    std::string id;
};

TEST_F(LinksTest, ListingAndArchiveAgree) {
    auto r = Get("/api/zip?share_id=" + id);
    ASSERT_EQ(r.status, 200);
    std::map<std::string, std::string> archived;
    for (const auto& e : zip::testing::readArchive(r.body)) archived[e.name] = e.data;

    struct Case {
        const char* name;
        std::string browsed;  // as the listing shows it, "" when left out
        std::vector<std::pair<std::string, std::string>> inArchive;
    };
    const std::vector<Case> cases = {
        {"file-link", "file-link", {{"file-link", "plain"}}},
        {"folder-link-inside",
         "folder-link-inside/",
         {{"folder-link-inside/", ""}, {"folder-link-inside/inner.txt", "inner"}}},
        {"folder-link-outside",
         "folder-link-outside/",
         {{"folder-link-outside/", ""}, {"folder-link-outside/secret.txt", "outside"}}},
        // The loop is a folder to both, walked once: its entry is there, empty.
        {"real/loop", "loop/", {{"real/loop/", ""}}},
        {"dangling", "", {}},
    };
    const auto top = browse("");
    const auto real = browse("real");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view name(c.name);
        const auto& listing = name.starts_with("real/") ? real : top;
        if (c.browsed.empty()) {
            EXPECT_FALSE(listing.contains(std::string(name)));
            EXPECT_FALSE(archived.contains(std::string(name)));
        } else {
            EXPECT_TRUE(listing.contains(c.browsed));
        }
        for (const auto& [entry, data] : c.inArchive) {
            ASSERT_TRUE(archived.contains(entry)) << entry;
            EXPECT_EQ(archived[entry], data) << entry;
        }
    }
    // Nothing below the loop: it is not walked again.
    for (const auto& [entry, data] : archived)
        EXPECT_FALSE(entry.starts_with("real/loop/") && entry != "real/loop/") << entry;
    // The top level of the archive names what the listing names.
    std::set<std::string> topOfArchive;
    for (const auto& [entry, data] : archived) {
        auto slash = entry.find('/');
        topOfArchive.insert(slash == std::string::npos ? entry : entry.substr(0, slash + 1));
    }
    EXPECT_EQ(topOfArchive, top);
}

// A search walks the tree as the archive does: links followed, the loop met
// once and not walked again, a link to nothing left out.
TEST_F(LinksTest, SearchFindsWhatTheArchiveHolds) {
    auto r = Get("/api/search?share_id=" + id + "&q=" + QueryEscape("L"));
    ASSERT_EQ(r.status, 200);
    std::multiset<std::string> found;
    for (std::size_t at = 0, end; (end = r.body.find('\n', at)) != std::string::npos;
         at = end + 1) {
        auto v = base::json::DecodeFirst(r.body.substr(at, end - at));
        ASSERT_TRUE(v);
        if (v->contains("rel_path")) {
            found.insert((*v)["rel_path"].get<std::string>() + ((*v)["is_dir"] == true ? "/" : ""));
        }
    }
    // "dangling" is not there; "loop" is met both ways, and walked neither.
    EXPECT_EQ(found, (std::multiset<std::string>{"file-link", "folder-link-inside/",
                                                 "folder-link-inside/loop/", "folder-link-outside/",
                                                 "plain.txt", "real/", "real/loop/"}));
}

TEST_F(LinksTest, UploadsNeverGoThroughALink) {
    const auto before = snapshot(files.path() / "outside");
    const auto shareBefore =
        base::fs::ReadFile(base::fs::FromPath(files.path() / "share/plain.txt")).value_or("");
    for (const char* sub : {"folder-link-outside", "folder-link-inside", "real/loop",
                            "folder-link-outside/", "real/loop/real"}) {
        SCOPED_TRACE(sub);
        auto r = UploadFile("/api/upload?share_id=" + id + "&subpath=" + QueryEscape(sub),
                            "secret.txt", "overwritten");
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Upload destination is reached through a link\n");
    }
    // Resumable uploads alike, whether the link is in the target or in the
    // folders of a folder upload.
    auto b64 = [](const std::string& s) { return base::crypto::Base64(s); };
    for (auto [sub, relativePath] : {std::pair{"folder-link-outside", ""},
                                     {"", "folder-link-outside/secret.txt"},
                                     {"real", "loop/real/secret.txt"}}) {
        SCOPED_TRACE(relativePath);
        auto created = testing_support::Fetch(
            port, "POST", "/api/uploads",
            {{"Tus-Resumable", "1.0.0"},
             {"Upload-Length", "11"},
             {"Upload-Metadata", "share_id " + b64(id) + ",subpath " + b64(sub) + ",filename " +
                                     b64("secret.txt") + ",relativePath " + b64(relativePath)}});
        EXPECT_EQ(created.status, 403);
        EXPECT_EQ(created.body, "Upload destination is reached through a link\n");
    }
    // Onto a link to a file: the link is replaced, its target stays.
    auto r = UploadFile("/api/upload?share_id=" + id, "file-link", "new");
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":1}\n");
    EXPECT_FALSE(stdfs::is_symlink(files.path() / "share/file-link"));
    EXPECT_EQ(base::fs::ReadFile(base::fs::FromPath(files.path() / "share/file-link")).value_or(""),
              "new");
    EXPECT_EQ(base::fs::ReadFile(base::fs::FromPath(files.path() / "share/plain.txt")).value_or(""),
              shareBefore);
    EXPECT_EQ(snapshot(files.path() / "outside"), before);
}

// Only regular files are sent: a named pipe would block the request for ever.
TEST_F(LinksTest, PipesAreRefused) {
    ASSERT_EQ(::mkfifo((files.path() / "share/pipe").c_str(), 0644), 0);
    for (const char* route : {"download", "preview"}) {
        SCOPED_TRACE(route);
        auto r = Get(std::string("/api/") + route + "?share_id=" + id + "&subpath=pipe");
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "Not a regular file\n");
    }
    auto z = Get("/api/zip?share_id=" + id);
    for (const auto& e : zip::testing::readArchive(z.body)) EXPECT_NE(e.name, "pipe");
}

// Temporaries of an upload in progress are never shown; those of a process
// that has ended are removed by the next upload into their folder.
TEST_F(LinksTest, UploadTemporaries) {
    const stdfs::path share = files.path() / "share";
    files.Write("share/.upload-999999999-0123456789abcdef.tmp", "leftover");   // no such process
    files.Write("share/.upload-1-0123456789abcdef.tmp", "of a live process");  // init never ends
    EXPECT_FALSE(browse("").contains(".upload-999999999-0123456789abcdef.tmp"));
    auto z = Get("/api/zip?share_id=" + id);
    for (const auto& e : zip::testing::readArchive(z.body))
        EXPECT_FALSE(e.name.starts_with(".upload-"));
    auto r = UploadFile("/api/upload?share_id=" + id, "x.txt", "x");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(stdfs::exists(share / ".upload-999999999-0123456789abcdef.tmp"));
    EXPECT_TRUE(stdfs::exists(share / ".upload-1-0123456789abcdef.tmp"));
}

// Names that are not UTF-8 (Latin-1 here) are listed with each odd byte as
// \udc80 to \udcff, reached by sending that byte back, and archived apart.
TEST_F(LinksTest, NamesThatAreNotUtf8) {
    files.Write("share/odd/caf\xE9.txt", "e acute");
    files.Write("share/odd/caf\xE8.txt", "e grave");
    auto listing = Get("/api/browse?share_id=" + id + "&subpath=odd");
    ASSERT_EQ(listing.status, 200);
    for (const char* escaped : {"\"name\":\"caf\\udce8.txt\",\"path\":\"odd/caf\\udce8.txt\"",
                                "\"name\":\"caf\\udce9.txt\",\"path\":\"odd/caf\\udce9.txt\""}) {
        EXPECT_NE(listing.body.find(escaped), std::string::npos) << escaped;
    }
    for (const char* route : {"download", "preview"}) {
        auto r = Get(std::string("/api/") + route + "?share_id=" + id + "&subpath=odd/caf%E9.txt");
        EXPECT_EQ(r.status, 200) << route;
        EXPECT_EQ(r.body, "e acute") << route;
    }
    auto z = Get("/api/zip?share_id=" + id + "&subpath=odd");
    std::map<std::string, std::string> archived;
    for (const auto& e : zip::testing::readArchive(z.body)) archived[e.name] = e.data;
    EXPECT_EQ(archived, (std::map<std::string, std::string>{{"caf\xE8.txt", "e grave"},
                                                            {"caf\xE9.txt", "e acute"}}));
}

}  // namespace
}  // namespace server
