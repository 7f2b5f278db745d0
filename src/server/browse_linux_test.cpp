/*
 * Checks two Linux-only behaviours of the browse endpoint. The first is a folder that exists but
 * cannot be opened because the process has no file descriptor left. The second is how symbolic
 * links and a backslash in a name show up in a listing. Each test shares fixture files, sends one
 * request through the server and reads the status and body.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "server/test_fixture.h"
#include "testing/recording_writer.h"

namespace server {
namespace {

class BrowseLinuxTest : public ServerTest {};

// The folder exists but cannot be opened: here because the process has no
// descriptor left (permission bits do not stop root).
TEST_F(BrowseLinuxTest, UnreadableFolderIs500) {
    files.Write("f.txt", "x");
    std::string id = Share(files.str());

    http::Request req;
    req.method = "GET";
    req.path = "/api/browse";
    req.rawQuery = "share_id=" + id;
    req.remoteAddress = "127.0.0.1";
    req.remoteIsLoopback = true;
    testing_support::StringBody body("");
    req.body = &body;
    testing_support::RecordingWriter w;

    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup(0) returns the lowest free descriptor number, and every lower number is already in use.
    // Setting the soft limit to that number therefore leaves no number the process may open. For
    // example, if 0 to 4 are taken, lowest is 5, and a limit of 5 allows only 0 to 4, so opening
    // the folder fails.
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    srv->ServeHTTP(w, req);
    // The old limit is put back straight after the one call, so only the handler runs under the
    // tight limit.
    setrlimit(RLIMIT_NOFILE, &old);

    EXPECT_EQ(w.status, 500);
    EXPECT_EQ(w.body, "Failed to read directory\n");
}

TEST_F(BrowseLinuxTest, LinksListByWhatTheyNameAndNamesAreBytes) {
    files.Mkdir("real");
    files.Write("file.txt", "abc");
    // Both links point at real entries, so they are listed by what they name; the third link
    // points at a name that was never created.
    std::filesystem::create_directory_symlink(files.path() / "real", files.path() / "dirlink");
    std::filesystem::create_symlink(files.path() / "file.txt", files.path() / "filelink");
    std::filesystem::create_symlink(files.path() / "gone", files.path() / "broken");
    files.Write("back\\slash", "");
    auto r = Get("/api/browse?share_id=" + Share(files.str()));
    ASSERT_EQ(r.status, 200);
    auto v = base::json::DecodeFirst(r.body);
    ASSERT_TRUE(v);
    std::map<std::string, base::json::Value> byName;
    // Entries are keyed by name because this test checks fields, not order.
    for (const auto& item : (*v)["items"]) byName[item["name"]] = item;
    // A link to nothing has no details to list.
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName["dirlink"]["is_dir"], true);
    EXPECT_EQ(byName["filelink"]["is_dir"], false);
    // Three bytes is the size of the target's content "abc", not the size of the link itself.
    EXPECT_EQ(byName["filelink"]["size"], 3);
    EXPECT_FALSE(byName.contains("broken"));
    // On POSIX the backslash is part of the name, so the item path keeps it as it is.
    EXPECT_EQ(byName["back\\slash"]["path"], "back\\slash");
}

}  // namespace
}  // namespace server
