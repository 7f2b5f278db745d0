/*
 * Checks container sniffing against sample first bytes, and runs MakePoster end to end on small
 * test videos. It checks which frame becomes the poster, its fitted size and the length written
 * into it. It also checks the failures for damaged input, lateness, withdrawal and a refused
 * reservation. PosterSeconds is checked on JPEGs with hand-built comment segments.
 */
#include "thumb/video.h"

#include <gtest/gtest.h>

#include "thumb/test_pictures.h"

namespace thumb {
namespace {

using namespace thumb::testing;
using namespace std::literals;

// The server's budget.
constexpr std::uint64_t kBudget = 256ull << 20;

// A Reserve that grants anything up to 256 MiB and refuses more as kTooLarge, so the small videos
// here are never refused for room.
Outcome<void> anyRoom(std::uint64_t bytes) {
    if (bytes > kBudget) return std::unexpected(Problem{Failure::kTooLarge, "too large"});
    return {};
}

TEST(IsVideo, KnowsContainersByTheirFirstBytes) {
    struct Row {
        std::string_view head;
        bool video;
    } rows[] = {
        {"\0\0\0\x20"
         "ftypisom\0\0"sv,
         true},
        {"\0\0\0\x14"
         "ftypqt  \0\0"sv,
         true},
        {"\0\0\0\x08"
         "wide\0\0\0\0"sv,
         true},
        {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81"sv, true},
        {"RIFF\x10\0\0\0"
         "AVI LIST"sv,
         true},
        // Still pictures in the same boxes, and things that are no video.
        {"\0\0\0\x18"
         "ftypheic\0\0"sv,
         false},
        {"\0\0\0\x1C"
         "ftypavif\0\0"sv,
         false},
        {"\0\0\0\x1C"
         "ftypmif1\0\0"sv,
         false},
        {"RIFF\x10\0\0\0"
         "WEBPVP8 "sv,
         false},
        {"\xFF\xD8\xFF\xE0\0\x10"
         "JFIF\0\1"sv,
         false},
        {"\0\0\0\x20"
         "ftyp"sv,
         false},
    };
    // The last row holds only 8 bytes, below kVideoSniffBytes, so it is refused before its ftyp is
    // read; the WebP row fails on its RIFF form type.
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.head));
        EXPECT_EQ(IsVideo(r.head), r.video);
    }
}

TEST(MakePoster, ShowsTheFrameATenthInAtMostTenSecondsAndTellsTheLength) {
    SKIP_UNLESS_VIDEOS_DECODE();
    struct Row {
        const char* file;
        Rgb colour;
        std::string_view seconds;
    } rows[] = {
        // Red until 0.8 s, green until 1.2 s, then blue: 1 s in is green.
        {"ten.mp4", kGreen, "10.000"},
        {"ten.mov", kGreen, "10.000"},
        // 2 minutes, green only from 9.5 s to 10.5 s.
        {"long.mp4", kGreen, "120.000"},
        {"short.mp4", kRed, "0.500"},
    };
    // The poster is taken a tenth of the way in, capped at kPosterLatest: 1 s into the 10 s files,
    // min(12, 10) = 10 s into the long one, and 0.05 s into the short one, hence red.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string video = *TestVideo(r.file);
        auto jpeg = MakePoster(VideoInputOf(video), 64, anyRoom);
        ASSERT_TRUE(jpeg) << jpeg.error().message;
        const Image poster = DecodeIndependently(*jpeg);
        // Fitting the 16:9 frames within 64 gives 64 by 36, and (32, 18) is the centre.
        EXPECT_EQ(poster.width, 64);
        EXPECT_EQ(poster.height, 36);
        const Rgb got = PixelAt(poster, 32, 18);
        EXPECT_TRUE(Near(got, r.colour)) << int{got[0]} << " " << int{got[1]} << " " << int{got[2]};
        EXPECT_EQ(PosterSeconds(*jpeg), r.seconds);
    }
}

TEST(MakePoster, DamagedAndSoundOnlyVideosAreUndecodable) {
    SKIP_WITHOUT_TEST_VIDEOS();
    // Keeping a real file's first 32 bytes lets IsVideo admit the junk, so the decoder, not the
    // sniffer, must reject it.
    std::string junk = TestVideo("ten.mp4")->substr(0, 32);
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>(i * 37 + i / 7);
    const std::string rows[] = {*TestVideo("cut.mp4"), *TestVideo("zeroed.mp4"),
                                *TestVideo("sound.mp4"), junk};
    for (const std::string& video : rows) {
        SCOPED_TRACE(video.size());
        ASSERT_TRUE(IsVideo(video));
        auto jpeg = MakePoster(VideoInputOf(video), 64, anyRoom);
        ASSERT_FALSE(jpeg);
        EXPECT_EQ(jpeg.error().failure, Failure::kUndecodable) << jpeg.error().message;
    }
}

TEST(MakePoster, StopsWhenTimeRunsOutOrNobodyWantsItAndAsksForRoom) {
    SKIP_UNLESS_VIDEOS_DECODE();
    const std::string video = *TestVideo("long.mp4");
    // A zero-second allowance must end as kTooLarge, the failure given for a video too costly to
    // decode.
    auto late = MakePoster(VideoInputOf(video, std::chrono::seconds(0)), 64, anyRoom);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().failure, Failure::kTooLarge);

    VideoInput gone = VideoInputOf(video);
    gone.stop = [] { return true; };
    auto left = MakePoster(gone, 64, anyRoom);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error().failure, Failure::kGone);

    std::uint64_t asked = 0;
    // Room is asked for before decoding, as the header's frame size times kVideoBytesPerPixel: 160
    // × 90 × 16 = 230,400 bytes, whatever poster size was asked; the refusal comes back unchanged.
    auto refused = MakePoster(VideoInputOf(video), 64, [&](std::uint64_t bytes) -> Outcome<void> {
        asked = bytes;
        return std::unexpected(Problem{Failure::kBusy, "no room"});
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, Failure::kBusy);
    EXPECT_EQ(asked, 160 * 90 * kVideoBytesPerPixel);
}

TEST(PosterSeconds, OnlyFromTheCommentAPosterStartsWith) {
    const std::string plain = EncodeTestJpeg(Quadrants(16, 16));
    EXPECT_FALSE(PosterSeconds(plain));
    // Builds the same layout MakePoster writes: a comment segment right after the start marker,
    // its length counting its own two bytes.
    auto tagged = [&](std::string_view text) {
        const std::size_t n = text.size() + 2;
        return plain.substr(0, 2) + "\xFF\xFE" + char(n >> 8) + char(n & 0xFF) + std::string(text) +
               plain.substr(2);
    };
    EXPECT_EQ(PosterSeconds(tagged("video-seconds=12.345")), "12.345");
    // An empty number, a negative, trailing characters, another label and NaN must all be refused.
    for (std::string_view bad : {"video-seconds=", "video-seconds=-1.000", "video-seconds=1x",
                                 "other=1.000", "video-seconds=nan"}) {
        EXPECT_FALSE(PosterSeconds(tagged(bad))) << bad;
    }
    // A segment longer than the file.
    EXPECT_FALSE(PosterSeconds(tagged("video-seconds=1.000").substr(0, 20)));
}

}  // namespace
}  // namespace thumb
