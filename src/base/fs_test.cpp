#include "base/fs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Each file's size is its name's length, so a detail handed over with
// another entry's name shows.
TEST(Fs, ReadSortedHandsEntriesInByteOrderWithTheirOwnDetails) {
    testing_support::TempDir big, small;
    for (std::string_view name : {"b", "\xC3\xA4.txt", "a.txt", "C", "a", "0123456789 long name"}) {
        big.Write(name, name);
    }
    big.Mkdir("Z dir");
    big.Write(".upload-1-0123456789abcdef.tmp", "half written");
    small.Write("only", "only");

    auto read = [](const testing_support::TempDir& dir) {
        std::vector<std::string> out;
        auto ok =
            Dir::Open(dir.str()).value().ReadSorted([&](std::string_view name, const Info& info) {
                EXPECT_EQ(info.IsDir() ? 0 : static_cast<std::int64_t>(name.size()), info.size)
                    << name;
                out.emplace_back(name);
                return true;
            });
        EXPECT_TRUE(ok);
        return out;
    };
    const std::vector<std::string> bigNames = {
        "0123456789 long name", "C", "Z dir", "a", "a.txt", "b", "\xC3\xA4.txt"};
    EXPECT_EQ(read(big), bigNames);
    // The next listing starts afresh, smaller or not.
    EXPECT_EQ(read(small), std::vector<std::string>{"only"});
    EXPECT_EQ(read(big), bigNames);

    int handed = 0;
    ASSERT_TRUE(Dir::Open(big.str()).value().ReadSorted(
        [&](std::string_view, const Info&) { return ++handed < 2; }));
    EXPECT_EQ(handed, 2);
}

TEST(Fs, PathsRoundTripAsUtf8) {
    const std::string name = "Σοφία/\xF0\x9F\x93\x81 Ordner";
    EXPECT_EQ(FromPath(ToPath(name)), name);
}

}  // namespace
}  // namespace base::fs
