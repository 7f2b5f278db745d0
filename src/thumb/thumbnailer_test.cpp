#include "thumb/thumbnailer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "thumb/test_pictures.h"

namespace thumb {
namespace {

// A picture in memory that counts how it is read. A making reads the
// picture's first bytes, then its header, then (when it makes the thumbnail)
// the whole file: that last read is the "whole read", which can be held at
// a gate.
struct Counted {
    std::string data;
    std::atomic<int> reads{0};
    std::atomic<int> wholeReadsNow{0};
    std::atomic<int> mostWholeReadsAtOnce{0};
    std::mutex mu{};
    std::condition_variable cv{};
    std::map<std::thread::id, int> headerReads{};
    int wholeReads = 0;
    bool gated = false;

    ReadAt Reader() {
        return [this](char* buf, std::size_t n, std::uint64_t off) -> base::Result<std::size_t> {
            ++reads;
            if (off == 0 && n > Thumbnailer::kStartBytes && wholeRead()) {
                // Stay a while so that overlaps would show.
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
    // True for a thread's second read from the start past the first bytes;
    // waits while the gate is closed.
    bool wholeRead() {
        std::unique_lock lock(mu);
        if (++headerReads[std::this_thread::get_id()] < 2) return false;
        ++wholeReads;
        cv.notify_all();
        cv.wait(lock, [&] { return !gated; });
        return true;
    }
    void SetGate(bool closed) {
        std::lock_guard lock(mu);
        gated = closed;
        cv.notify_all();
    }
    bool WaitForWholeReads(int count) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return wholeReads >= count; });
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
    // Another file, or the same one changed, under the same name, size and
    // modification time.
    EXPECT_NE(k, Thumbnailer::Key(Source{"/p/a.jpg", 100, 5, {1, 2}}, 256));
    EXPECT_NE(k, Thumbnailer::Key(Source{"/p/a.jpg", 100, 5, {}, 7}, 256));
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

TEST(Thumbnailer, KeepsFailuresLikeThumbnails) {
    testing_support::TempDir tmp;
    Thumbnailer t(tmp.str());
    // A BMP whose last rows are missing, and a PNG whose pixels would not
    // fit.
    const std::string bmp = testing::EncodeTestBmp(testing::Quadrants(30, 20));
    Counted cut{bmp.substr(0, bmp.size() - 100)};
    Counted huge{testing::Png16Claiming(8192, 8192)};
    for (Counted* pic : {&cut, &huge}) {
        auto first = t.Get(sourceOf("/p/x", *pic), 256, pic->Reader());
        ASSERT_FALSE(first);
        const int reads = pic->reads;
        auto again = t.Get(sourceOf("/p/x", *pic), 256, pic->Reader());
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().failure, first.error().failure);
        EXPECT_EQ(again.error().message, first.error().message);
        EXPECT_EQ(pic->reads, reads) << "asked again, the file was read again";
        EXPECT_EQ(
            Thumbnailer(tmp.str()).Get(sourceOf("/p/x", *pic), 256, pic->Reader()).error().failure,
            first.error().failure);
    }
    EXPECT_EQ(cut.wholeReads, 1);  // refused by the decoder
    // Refused from its header: never read whole, never waited for.
    EXPECT_EQ(huge.wholeReads, 0);
}

TEST(Thumbnailer, KeepsWithinTheMemoryBudget) {
    testing_support::TempDir tmp;
    Counted pic{testing::EncodeTestJpeg(testing::Quadrants(400, 300))};
    auto cost = MakeBytes(pic.data, 64);
    ASSERT_TRUE(cost);
    const std::uint64_t one = pic.data.size() + *cost;
    // Room for one making at a time, though four could run.
    Thumbnailer t(tmp.str(), Thumbnailer::kCacheBytes, 4, one + one / 2);
    std::vector<std::thread> threads;
    std::atomic<int> made{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            if (t.Get(sourceOf("/p/" + std::to_string(i), pic), 64, pic.Reader())) ++made;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(made, 4);
    EXPECT_EQ(pic.mostWholeReadsAtOnce, 1);

    // A small file announcing a picture that fits the budget but could
    // never have been compressed that far.
    Counted bomb{testing::GifOnCanvas(4900, 4900)};
    auto bombed =
        Thumbnailer(tmp.str() + "/default").Get(sourceOf("/p/bomb", bomb), 64, bomb.Reader());
    ASSERT_FALSE(bombed);
    EXPECT_EQ(bombed.error().failure, Failure::kTooLarge);
    EXPECT_EQ(bombed.error().message, "picture too large for its file");
    EXPECT_EQ(bomb.wholeReads, 0);

    // A picture that needs more than the whole budget on its own.
    Thumbnailer small(tmp.str() + "/small", Thumbnailer::kCacheBytes, 4, one - 1);
    auto refused = small.Get(sourceOf("/p/big", pic), 64, pic.Reader());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, Failure::kTooLarge);
}

TEST(Thumbnailer, MergesTheSameThumbnailAskedAtOnce) {
    testing_support::TempDir tmp;
    Thumbnailer t(tmp.str());
    Counted pic{testing::EncodeTestJpeg(testing::Quadrants(400, 300))};
    pic.SetGate(true);
    std::vector<std::future<Outcome<std::string>>> asked;
    for (int i = 0; i < 6; ++i) {
        asked.push_back(std::async(std::launch::async, [&] {
            return t.Get(sourceOf("/p/a.jpg", pic), 100, pic.Reader());
        }));
    }
    ASSERT_TRUE(pic.WaitForWholeReads(1));
    pic.SetGate(false);
    std::vector<std::string> got;
    for (auto& f : asked) {
        auto out = f.get();
        ASSERT_TRUE(out) << out.error().message;
        got.push_back(*out);
    }
    EXPECT_EQ(pic.wholeReads, 1);
    for (const std::string& g : got) EXPECT_EQ(g, got.front());
}

TEST(Thumbnailer, DropsWhatNobodyWaitsForAnyMore) {
    testing_support::TempDir tmp;
    Counted pic{testing::EncodeTestJpeg(testing::Quadrants(400, 300))};
    auto cost = MakeBytes(pic.data, 64);
    ASSERT_TRUE(cost);
    Thumbnailer t(tmp.str(), Thumbnailer::kCacheBytes, 4, pic.data.size() + *cost);
    pic.SetGate(true);
    // The first making holds the whole budget at the gate.
    auto first = std::async(std::launch::async,
                            [&] { return t.Get(sourceOf("/p/first", pic), 64, pic.Reader()); });
    ASSERT_TRUE(pic.WaitForWholeReads(1));
    // Waiting for room, and waiting for the same thumbnail, both end as
    // soon as the asker is gone; neither reads the file whole.
    std::atomic<bool> present{true};
    auto wanted = [&] { return present.load(); };
    auto other = std::async(std::launch::async, [&] {
        return t.Get(sourceOf("/p/other", pic), 64, pic.Reader(), wanted);
    });
    auto same = std::async(std::launch::async, [&] {
        return t.Get(sourceOf("/p/first", pic), 64, pic.Reader(), wanted);
    });
    present = false;
    for (auto* f : {&other, &same}) {
        auto out = f->get();
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().failure, Failure::kGone);
    }
    pic.SetGate(false);
    EXPECT_TRUE(first.get());
    EXPECT_EQ(pic.wholeReads, 1);
    // Nothing was kept for the one that left: asked again, it is made.
    EXPECT_TRUE(t.Get(sourceOf("/p/other", pic), 64, pic.Reader()));
}

}  // namespace
}  // namespace thumb
