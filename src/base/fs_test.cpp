#include "base/fs.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "testing/temp_dir.h"

namespace base::fs {
namespace {

TEST(Fs, StatFollowsTheFileSystem) {
    testing_support::TempDir dir;
    dir.Write("f.txt", "hello");
    dir.Mkdir("d");
    const auto flavor = paths::NativeFlavor();
    auto file = Stat(paths::Join(dir.str(), "f.txt", flavor)).value();
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(file.size, 5);
    const auto now = std::chrono::system_clock::now();
    EXPECT_LT(
        std::chrono::abs(file.mod_time.seconds - std::chrono::floor<std::chrono::seconds>(now)),
        std::chrono::minutes(5));
    auto folder = Stat(paths::Join(dir.str(), "d", flavor)).value();
    EXPECT_TRUE(folder.IsDir());
    EXPECT_EQ(folder.size, 0);
    auto missing = Stat(paths::Join(dir.str(), "none", flavor));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Code(), std::errc::no_such_file_or_directory);
}

TEST(Fs, WriteFileAtomicReplacesWholeFiles) {
    testing_support::TempDir dir;
    const std::string path = paths::Join(dir.str(), "doc.json", paths::NativeFlavor());
    ASSERT_TRUE(WriteFileAtomic(path, "first, longer content"));
    ASSERT_TRUE(WriteFileAtomic(path, "second"));
    EXPECT_EQ(ReadFile(path).value(), "second");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // Writing into a missing folder fails and creates nothing.
    EXPECT_FALSE(
        WriteFileAtomic(paths::Join(dir.str(), "no/doc.json", paths::NativeFlavor()), "x"));
    EXPECT_FALSE(ReadFile(paths::Join(dir.str(), "no/doc.json", paths::NativeFlavor())));
}

TEST(Fs, PathsRoundTripAsUtf8) {
    const std::string name = "Σοφία/\xF0\x9F\x93\x81 Ordner";
    EXPECT_EQ(FromPath(ToPath(name)), name);
}

}  // namespace
}  // namespace base::fs
