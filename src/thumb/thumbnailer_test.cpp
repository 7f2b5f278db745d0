#include "thumb/thumbnailer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/temp_dir.h"
#include "thumb/test_pictures.h"

namespace thumb {
namespace {

// A picture in memory that counts how it is read.
struct Counted {
    std::string data;
    std::atomic<int> reads{0};
    std::atomic<int> wholeReadsNow{0};
    std::atomic<int> mostWholeReadsAtOnce{0};

    ReadAt Reader() {
        return [this](char* buf, std::size_t n, std::uint64_t off) -> base::Result<std::size_t> {
            ++reads;
            if (n > kSniffBytes) {
                // A whole read: stay a while so that overlaps would show.
                int now = ++wholeReadsNow;
                int most = mostWholeReadsAtOnce;
                while (now > most && !mostWholeReadsAtOnce.compare_exchange_weak(most, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --wholeReadsNow;
            }
            if (off >= data.size()) return 0;
            std::size_t k = std::min(n, data.size() - static_cast<std::size_t>(off));
            std::copy_n(data.data() + off, k, buf);
            return k;
        };
    }
};

Source sourceOf(const std::string& path, const Counted& c, std::int64_t mtime = 1) {
    return Source{path, c.data.size(), mtime};
}

TEST(Thumbnailer, KeyChangesWithEveryPartOfTheSource) {
    const Source a{"/p/a.jpg", 100, 5};
    const std::string k = Thumbnailer::Key(a, 256);
    EXPECT_EQ(k.size(), 32u);
    EXPECT_EQ(k, Thumbnailer::Key(a, 256));
    EXPECT_NE(k, Thumbnailer::Key(a, 128));
    EXPECT_NE(k, Thumbnailer::Key(Source{"/p/b.jpg", 100, 5}, 256));
    EXPECT_NE(k, Thumbnailer::Key(Source{"/p/a.jpg", 101, 5}, 256));
    EXPECT_NE(k, Thumbnailer::Key(Source{"/p/a.jpg", 100, 6}, 256));
}

TEST(Thumbnailer, MakesOnceThenServesFromTheCache) {
    testing_support::TempDir tmp;
    Thumbnailer t(tmp.str());
    Counted pic{testing::EncodeTestJpeg(testing::Quadrants(400, 300))};
    auto first = t.Get(sourceOf("/p/a.jpg", pic), 100, pic.Reader());
    ASSERT_TRUE(first) << first.error().message;
    const int readsToMake = pic.reads;
    EXPECT_GT(readsToMake, 0);
    auto again = t.Get(sourceOf("/p/a.jpg", pic), 100, pic.Reader());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(pic.reads, readsToMake);
    // A newer version of the file is a new thumbnail.
    ASSERT_TRUE(t.Get(sourceOf("/p/a.jpg", pic, 2), 100, pic.Reader()));
    EXPECT_GT(pic.reads, readsToMake);
}

TEST(Thumbnailer, ReadsOnlyTheHeadOfWhatIsNoPicture) {
    testing_support::TempDir tmp;
    Thumbnailer t(tmp.str());
    Counted text{std::string(100'000, 'x')};
    auto out = t.Get(sourceOf("/p/notes.txt", text), 256, text.Reader());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().failure, Failure::kUndecodable);
    EXPECT_EQ(text.reads, 1);
    EXPECT_EQ(text.mostWholeReadsAtOnce, 0);
}

TEST(Thumbnailer, MakesNoMoreAtOnceThanAllowed) {
    testing_support::TempDir tmp;
    Thumbnailer t(tmp.str(), Thumbnailer::kCacheBytes, 2);
    Counted pic{testing::EncodeTestJpeg(testing::Quadrants(64, 48))};
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            if (t.Get(sourceOf("/p/" + std::to_string(i), pic), 32, pic.Reader())) ++made;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(made, 8);
    EXPECT_LE(pic.mostWholeReadsAtOnce, 2);
}

}  // namespace
}  // namespace thumb
