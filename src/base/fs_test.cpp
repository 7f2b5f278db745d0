/*
 * Tests for the portable file layer, run against real temporary folders: file details from Stat,
 * whole-file atomic replacement, resumable temporaries that survive their handle until committed
 * or discarded, folder creation and lookup, sorted listings, and path conversion. Each test builds
 * its own TempDir, so the tests share no state and can run in any order.
 */
#include "base/fs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/paths.h"
#include "testing/temp_dir.h"

namespace base::fs {
namespace {

// Stat must report kind, size and modification time for a file and a folder, and a missing name
// must fail with the generic not-found code rather than a raw platform code.
TEST(Fs, StatFollowsTheFileSystem) {
    testing_support::TempDir dir;
    dir.Write("f.txt", "hello");
    dir.Mkdir("d");
    const auto flavor = paths::NativeFlavor();
    auto file = Stat(paths::Join(dir.str(), "f.txt", flavor)).value();
    EXPECT_TRUE(file.IsFile());
    // Five is the length of "hello" as written above.
    EXPECT_EQ(file.size, 5);
    const auto now = std::chrono::system_clock::now();
    // The modification time only has to lie within five minutes of now, which tolerates coarse
    // file-system clocks and a slow test machine.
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
    // The first content is longer than the second, so a leftover tail would show if the file were
    // overwritten in place rather than replaced.
    ASSERT_TRUE(WriteFileAtomic(path, "first, longer content"));
    ASSERT_TRUE(WriteFileAtomic(path, "second"));
    EXPECT_EQ(ReadFile(path).value(), "second");
    // Exactly one entry means no temporary file from either write was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // Writing into a missing folder fails and creates nothing.
    EXPECT_FALSE(
        WriteFileAtomic(paths::Join(dir.str(), "no/doc.json", paths::NativeFlavor()), "x"));
    // The failed write must not have made the missing folder or the file.
    EXPECT_FALSE(ReadFile(paths::Join(dir.str(), "no/doc.json", paths::NativeFlavor())));
}

// A resumable temporary outlives its handle and the cleanup of ended
// processes' temporaries, is taken up where it stopped, stays out of
// listings, and goes only when discarded or committed.
TEST(Fs, ResumableTemporaryIsKeptUntilDiscardedOrCommitted) {
    testing_support::TempDir dir;
    auto folder = Dir::Open(dir.str()).value();
    // The key is a 32-character string of a single repeated letter.
    const std::string key(32, 'a');
    {
        auto part = PendingFile::Resumable(folder, key, true).value();
        ASSERT_TRUE(part.Write("hello, wor"));
        // With create set, a second call for the same key must fail because the temporary already
        // exists.
        EXPECT_FALSE(PendingFile::Resumable(folder, key, true)) << "made twice";
    }
    folder.RemoveStaleTemporaries();
    EXPECT_EQ(folder.Read().value().size(), 0u) << "listed";
    {
        auto part = PendingFile::Resumable(folder, key, false).value();
        // Ten is the length of "hello, wor"; the reopened temporary keeps what the first handle
        // wrote.
        EXPECT_EQ(part.Size().value(), 10u);
        // A piece that failed its check is cut off again.
        ASSERT_TRUE(part.Truncate(7));
        ASSERT_TRUE(part.Write("world"));
        // The 250 ms part checks that sub-second precision survives the commit, seen in the nanos
        // field below.
        const auto when = std::chrono::sys_days(std::chrono::year(2021) / 3 / 4) +
                          std::chrono::hours(5) + std::chrono::milliseconds(250);
        ASSERT_TRUE(part.SetModTime(when));
        ASSERT_TRUE(part.Commit("done.txt"));
        auto info = Stat(paths::Join(dir.str(), "done.txt", paths::NativeFlavor())).value();
        EXPECT_EQ(info.mod_time.seconds, std::chrono::floor<std::chrono::seconds>(when));
        EXPECT_EQ(info.mod_time.nanos, 250'000'000u);
    }
    EXPECT_EQ(ReadFile(paths::Join(dir.str(), "done.txt", paths::NativeFlavor())).value(),
              "hello, world");
    // A second key gives an independent temporary; after Discard, opening it without create must
    // fail, so it is gone.
    auto other = PendingFile::Resumable(folder, std::string(32, 'b'), true).value();
    other.Discard();
    EXPECT_FALSE(PendingFile::Resumable(folder, std::string(32, 'b'), false));
    // Only "done.txt" may remain in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// MakeDir creates a folder, opens one that already exists, and refuses a name taken by a file; Has
// reports any existing entry.
TEST(Fs, MakeDirMakesOrOpensAFolder) {
    testing_support::TempDir dir;
    auto folder = Dir::Open(dir.str()).value();
    auto made = folder.MakeDir("new").value();
    EXPECT_TRUE(made.Details().IsDir());
    EXPECT_TRUE(folder.MakeDir("new")) << "an existing folder opens";
    dir.Write("file", "x");
    EXPECT_FALSE(folder.MakeDir("file"));
    EXPECT_TRUE(folder.Has("file"));
    EXPECT_TRUE(folder.Has("new"));
    EXPECT_FALSE(folder.Has("none"));
    EXPECT_GT(folder.FreeSpace().value(), 0u);
}

// Each file's size is its name's length, so a detail handed over with
// another entry's name shows.
TEST(Fs, ReadSortedHandsEntriesInByteOrderWithTheirOwnDetails) {
    testing_support::TempDir big, small;
    for (std::string_view name : {"b", "\xC3\xA4.txt", "a.txt", "C", "a", "0123456789 long name"}) {
        big.Write(name, name);
    }
    big.Mkdir("Z dir");
    // A name in the upload-temporary pattern must be left out of the listing.
    big.Write(".upload-1-0123456789abcdef.tmp", "half written");
    small.Write("only", "only");

    auto read = [](const testing_support::TempDir& dir) {
        std::vector<std::string> out;
        auto ok =
            Dir::Open(dir.str()).value().ReadSorted([&](std::string_view name, const Info& info) {
                // Folders report size 0; a file reports its name's length, because each file holds
                // its own name.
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

    // The callback returns false on its second call, so the listing must stop there and still
    // report success.
    int handed = 0;
    ASSERT_TRUE(Dir::Open(big.str()).value().ReadSorted(
        [&](std::string_view, const Info&) { return ++handed < 2; }));
    EXPECT_EQ(handed, 2);
}

TEST(Fs, PathsRoundTripAsUtf8) {
    const std::string name = "Σοφία/\xF0\x9F\x93\x81 Ordner";
    // The name mixes non-ASCII letters, a four-byte UTF-8 sequence and a separator, and must come
    // back byte for byte.
    EXPECT_EQ(FromPath(ToPath(name)), name);
}

}  // namespace
}  // namespace base::fs
