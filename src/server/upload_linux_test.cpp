#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "server/test_fixture.h"

namespace server {
namespace {

class UploadLinuxTest : public ServerTest {};

// New files get what every new file of the process gets (0666 less the
// umask); a replaced file keeps its own bits.
TEST_F(UploadLinuxTest, PermissionBits) {
    mode_t mask = umask(022);
    files.Write("kept.sh", "old");
    chmod((files.path() / "kept.sh").c_str(), 0750);
    std::string id = Share(files.str());
    for (const char* name : {"new.txt", "kept.sh"}) {
        auto r = UploadFile("/api/upload?share_id=" + id, name, "data");
        EXPECT_EQ(r.body, "{\"status\":\"success\",\"uploaded\":1}\n");
    }
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((files.path() / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((files.path() / "kept.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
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
