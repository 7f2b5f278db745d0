#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/test_fixture.h"

namespace server {
namespace {

class UploadLinuxTest : public ServerTest {};

// New files get what every new file of the process gets (0666 less the
// umask); a replaced file keeps its own bits, but never setuid, setgid or
// sticky: uploaded bytes must not run with the owner's rights.
TEST_F(UploadLinuxTest, PermissionBits) {
    struct Row {
        const char* name;
        mode_t before, after;
    } rows[] = {
        {"kept.sh", 0750, 0750}, {"setuid", 04755, 0755}, {"setgid", 02775, 0775},
        {"sticky", 01644, 0644}, {"all", 07777, 0777},
    };
    mode_t mask = umask(022);
    std::string id = Share(files.str());
    for (const Row& row : rows) {
        files.Write(row.name, "old");
        ASSERT_EQ(chmod((files.path() / row.name).c_str(), row.before), 0);
    }
    for (const char* name : {"new.txt", "kept.sh", "setuid", "setgid", "sticky", "all"}) {
        auto r = UploadFile("/api/upload?share_id=" + id, name, "data");
        EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":1}\n") << name;
    }
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((files.path() / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(stat((files.path() / row.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.after);
    }
}

// Names as browsers send them: a backslash as it is, a quote as %22. Where
// the system allows such names they are stored as sent.
TEST_F(UploadLinuxTest, BackslashesAndQuotesAreStoredAsSent) {
    std::string id = Share(files.str());
    const std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a\\\"\r\n\r\nA\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"b\\\\\"\r\n\r\nB\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"say %22hi%22\"\r\n\r\n"
        "C\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"files\"; filename=\"after.txt\"\r\n\r\nD\r\n"
        "--B--\r\n";
    auto r = Post("/api/upload?share_id=" + id, body,
                  {{"Content-Type", "multipart/form-data; boundary=B"}});
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":4}\n");
    for (auto [name, content] : {std::pair{"a\\", "A"}, std::pair{"b\\\\", "B"},
                                 std::pair{"say \"hi\"", "C"}, std::pair{"after.txt", "D"}}) {
        SCOPED_TRACE(name);
        std::ifstream in(files.path() / name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    }
}

// A folder this process may not write into is refused before the body is
// read; nothing is left in it.
TEST_F(UploadLinuxTest, FolderThatCannotBeWrittenIs403) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser writes into any folder";
    files.Mkdir("locked");
    ASSERT_EQ(chmod((files.path() / "locked").c_str(), 0555), 0);
    auto r = UploadFile("/api/upload?share_id=" + Share(files.str()) + "&subpath=locked", "a.txt",
                        "data");
    chmod((files.path() / "locked").c_str(), 0755);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "Permission denied\n");
    EXPECT_TRUE(std::filesystem::is_empty(files.path() / "locked"));
}

// The upload replaces a link by a file; it never writes through it to a
// place outside the folder.
TEST_F(UploadLinuxTest, LinkInTheFolderIsReplacedNotFollowed) {
    testing_support::TempDir outside;
    outside.Write("target.txt", "outside");
    std::filesystem::create_symlink(outside.path() / "target.txt", files.path() / "link.txt");
    auto r = UploadFile("/api/upload?share_id=" + Share(files.str()), "link.txt", "inside");
    EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":1}\n");
    EXPECT_FALSE(std::filesystem::is_symlink(files.path() / "link.txt"));
    std::ifstream in(outside.path() / "target.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
}

}  // namespace
}  // namespace server
