/*
 * Tests Abs on POSIX from inside a fresh temporary folder, so the expected results can be built
 * from the current folder. The tests cover relative inputs, cleaning, links left unresolved and
 * the refusal of NUL bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "base/paths.h"
#include "testing/temp_dir.h"

namespace base::paths {
namespace {

// Runs the test from inside a temporary folder and goes back afterwards.
class AbsPosix : public ::testing::Test {
 protected:
    void SetUp() override {
        // Saved so that TearDown can restore the working directory. It is process-wide and would
        // otherwise carry over into later tests.
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(old_); }

    testing_support::TempDir dir_;
    std::filesystem::path old_;
};

TEST_F(AbsPosix, RelativePathsAreTakenAgainstTheCurrentFolder) {
    const std::string cwd = fs::FromPath(std::filesystem::current_path());
    EXPECT_EQ(Abs("").value(), cwd);
    EXPECT_EQ(Abs(".").value(), cwd);
    // The trailing separator and the "./a/.." part are cleaned away.
    EXPECT_EQ(Abs("docs/./a/../b/").value(), cwd + "/docs/b");
    EXPECT_EQ(Abs("/srv//x/..").value(), "/srv");
    EXPECT_EQ(Abs("/").value(), "/");
}

TEST_F(AbsPosix, DoesNotResolveLinks) {
    dir_.Mkdir("real");
    std::filesystem::create_directory_symlink(dir_.path() / "real", dir_.path() / "link");
    // The link name stays in the result; resolving it would have given .../real/x instead.
    EXPECT_EQ(Abs("link/x").value(), dir_.str() + "/link/x");
}

TEST_F(AbsPosix, RejectsNulBytes) {
    auto got = Abs(std::string_view("a\0b", 3));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Code(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace base::paths
