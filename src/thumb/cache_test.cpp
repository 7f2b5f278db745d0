#include "thumb/cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/fs.h"
#include "testing/temp_dir.h"

namespace thumb {
namespace {

std::string fakeJpeg(std::size_t size, char fill) {
    std::string s(size, fill);
    s[0] = '\xFF', s[1] = '\xD8', s[size - 2] = '\xFF', s[size - 1] = '\xD9';
    return s;
}

std::uint64_t folderBytes(const std::filesystem::path& dir) {
    std::uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) total += e.file_size();
    return total;
}

TEST(Cache, StoresAndFindsByKey) {
    testing_support::TempDir tmp;
    const std::string dir = base::fs::FromPath(tmp.path() / "thumbs");
    Cache cache(dir, 1 << 20);
    EXPECT_FALSE(cache.Get("abc"));
    cache.Put("abc", fakeJpeg(100, 'a'));
    cache.Put("def", fakeJpeg(50, 'd'));
    EXPECT_EQ(cache.Get("abc"), fakeJpeg(100, 'a'));
    EXPECT_EQ(cache.Get("def"), fakeJpeg(50, 'd'));
    // A second cache on the same folder (the next run) finds them too.
    EXPECT_EQ(Cache(dir, 1 << 20).Get("abc"), fakeJpeg(100, 'a'));
    // Nothing but the entries is left behind.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path() / "thumbs")) {
        names.push_back(e.path().filename().string());
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"abc.jpg", "def.jpg"}));
}

TEST(Cache, IgnoresAnEntryCutShort) {
    testing_support::TempDir tmp;
    Cache cache(tmp.str(), 1 << 20);
    tmp.Write("torn.jpg", fakeJpeg(100, 't').substr(0, 60));
    tmp.Write("empty.jpg", "");
    EXPECT_FALSE(cache.Get("torn"));
    EXPECT_FALSE(cache.Get("empty"));
}

TEST(Cache, StaysWithinItsLimitDroppingTheOldest) {
    testing_support::TempDir tmp;
    // Left over from an earlier run: counted and dropped first.
    tmp.Write("old.jpg", fakeJpeg(3000, 'o'));
    std::filesystem::last_write_time(
        tmp.path() / "old.jpg",
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    Cache cache(tmp.str(), 10'000);
    for (int i = 0; i < 40; ++i) {
        cache.Put("k" + std::to_string(i), fakeJpeg(1000, 'x'));
        ASSERT_LE(folderBytes(tmp.path()), 10'000u) << "after " << i;
    }
    EXPECT_FALSE(cache.Get("old"));
    EXPECT_TRUE(cache.Get("k39"));
    // Once over the limit, a quarter of it is freed, so not every store
    // lists the folder again.
    EXPECT_GE(folderBytes(tmp.path()), 5'000u);
}

}  // namespace
}  // namespace thumb
