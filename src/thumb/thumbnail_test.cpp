/*
 * Checks that Make turns JPEG, PNG, GIF and BMP files into thumbnails of the right size, upright,
 * with transparency shown over white, and that it refuses damaged, cut-short or oversized pictures
 * with the right kind of failure. It also checks RefuseSize's pixel limit, and that MakeBytes's
 * estimate is exactly the budget Make is held to. Test pictures come from the test_pictures
 * helpers. Each thumbnail is decoded back independently, so its size and colours are checked
 * against the pixels themselves.
 */
#include "thumb/thumbnail.h"

#include <gtest/gtest.h>

#include "thumb/codec.h"
#include "thumb/test_pictures.h"

namespace thumb {
namespace {

using namespace thumb::testing;

// The server's budget.
constexpr std::uint64_t kBudget = 256ull << 20;

// Makes the thumbnail under the server's budget and decodes it with a separate decoder, so the
// checks do not rest on Make's own codec. On failure it records the test failure and returns an
// empty Image, so the caller's size checks fail instead of touching a missing result.
Image decodedThumbnail(std::string_view file, int size) {
    auto jpeg = Make(file, size, kBudget);
    EXPECT_TRUE(jpeg) << jpeg.error().message;
    return jpeg ? DecodeIndependently(*jpeg) : Image{};
}

TEST(Make, FitsTheLongEdgeWithinTheSize) {
    const std::string wide = EncodeTestJpeg(Quadrants(1600, 1200));
    const std::string tall = EncodeTestJpeg(Quadrants(900, 1600));
    const std::string small = EncodeTestJpeg(Quadrants(64, 48));
    struct Row {
        const std::string* file;
        // Each row is the file, the asked size and the expected width and height. For wide at 799,
        // the short edge is 1200*799/1600 = 599.25, expected 599. At size 1 it would be 0.75,
        // expected 1, so no edge drops to zero. small at 256 stays 64x48 because nothing is
        // enlarged.
        int size, w, h;
    } rows[] = {
        {&wide, 256, 256, 192}, {&wide, 100, 100, 75},  {&wide, 1024, 1024, 768},
        {&wide, 1, 1, 1},       {&wide, 799, 799, 599}, {&tall, 256, 144, 256},
        {&small, 256, 64, 48},  {&small, 32, 32, 24},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + " -> " + std::to_string(r.w) + "x" +
                     std::to_string(r.h));
        Image out = decodedThumbnail(*r.file, r.size);
        EXPECT_EQ(out.width, r.w);
        EXPECT_EQ(out.height, r.h);
    }
    // The colours survive the shrinking, corner by corner.
    Image out = decodedThumbnail(wide, 64);
    EXPECT_TRUE(ShowsQuadrants(out));
}

TEST(Make, AppliesEveryExifOrientation) {
    const Image shown = Quadrants(64, 48);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        // StoredAs stores the picture so that orientation o shows it as `shown`, and
        // WithOrientation tags the file with o. Orientations 5 to 8 swap width and height, so a
        // 32x24 result for them shows the turn was applied and not just the scaling.
        Image out = decodedThumbnail(WithOrientation(EncodeTestJpeg(StoredAs(shown, o)), o), 32);
        ASSERT_EQ(out.width, 32);
        ASSERT_EQ(out.height, 24);
        EXPECT_TRUE(ShowsQuadrants(out));
    }
}

TEST(Make, LaysTransparencyOverWhite) {
    // Left half fully transparent red, right half opaque blue.
    std::vector<std::uint8_t> rgba;
    // Builds 40x20 RGBA pixels, four bytes each, row by row. Red with alpha 0 must come out white,
    // showing that the colour under full transparency is dropped and the picture is laid over
    // white.
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            rgba.insert(rgba.end(), x < 20 ? std::initializer_list<std::uint8_t>{255, 0, 0, 0}
                                           : std::initializer_list<std::uint8_t>{0, 0, 255, 255});
        }
    }
    Image out = decodedThumbnail(EncodeTestPng(40, 20, rgba), 256);
    ASSERT_EQ(out.width, 40);
    ASSERT_EQ(out.height, 20);
    EXPECT_TRUE(Near(PixelAt(out, 5, 10), kWhite));
    EXPECT_TRUE(Near(PixelAt(out, 35, 10), kBlue));
}

TEST(Make, ReadsGifAndBmp) {
    // One transparent pixel.
    const std::string gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
        43);
    // The length 43 is given explicitly because the bytes hold zeros that would otherwise end the
    // string.
    Image one = decodedThumbnail(gif, 256);
    EXPECT_EQ(one.width, 1);
    EXPECT_TRUE(Near(PixelAt(one, 0, 0), kWhite));

    Image out = decodedThumbnail(EncodeTestBmp(Quadrants(30, 20)), 15);
    EXPECT_EQ(out.width, 15);
    EXPECT_EQ(out.height, 10);
    // (2, 2) lies in the top-left quadrant of the 15x10 result, so red there shows the rows were
    // not turned upside down.
    EXPECT_TRUE(Near(PixelAt(out, 2, 2), kRed));
}

// The rows bound the limit at 8192x8192 = 67,108,864 pixels. 65535x1024 = 67,107,840 passes
// because it is under that count, and 8193x8192 is over it by 8192. INT32_MAX squared is about
// 4.6e18, which still fits the 64-bit arguments. An edge of zero is undecodable, not too large.
TEST(RefuseSize, RefusesHugeAndEmptyPictures) {
    struct Row {
        std::int64_t w, h;
        std::optional<Failure> want;
    } rows[] = {
        {4000, 3000, std::nullopt},
        {8192, 8192, std::nullopt},
        {65535, 1024, std::nullopt},  // a panorama of the same pixel count
        {8193, 8192, Failure::kTooLarge},
        {20000, 20000, Failure::kTooLarge},
        {INT32_MAX, INT32_MAX, Failure::kTooLarge},
        {0, 100, Failure::kUndecodable},
        {100, 0, Failure::kUndecodable},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        auto refused = RefuseSize(r.w, r.h);
        // An accepted size gives no Problem, which compares equal to a row's nullopt.
        EXPECT_EQ(refused ? std::optional(refused->failure) : std::nullopt, r.want);
    }
}

TEST(Make, RefusesWhatItCannotOrMustNotDecode) {
    const std::string jpeg = EncodeTestJpeg(Quadrants(64, 48));
    const std::string png = EncodeTestPng(2, 2, std::vector<std::uint8_t>(16, 128));
    const std::string bigPng = EncodeTestPng(64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 9));
    const std::string bmp = EncodeTestBmp(Quadrants(30, 20));
    const std::string gif = GifOnCanvas(1, 1);
    struct Row {
        const char* name;
        std::string file;
        Failure want;
    } rows[] = {
        {"text", "just some words, not a picture", Failure::kUndecodable},
        {"empty", "", Failure::kUndecodable},
        // A container's start without the rest of its header.
        {"riff of six bytes", "RIFF8I", Failure::kUndecodable},
        {"riff cut before its form type", "RIFF\x10\0\0\0WE", Failure::kUndecodable},
        {"jpeg start, then zeros", "\xFF\xD8\xFF" + std::string(1000, '\0'), Failure::kUndecodable},
        {"jpeg cut in its header", jpeg.substr(0, 60), Failure::kUndecodable},
        {"png cut in its header", png.substr(0, 20), Failure::kUndecodable},
        {"jpeg claiming 20000x20000", Claiming(jpeg, 20000, 20000), Failure::kTooLarge},
        {"png claiming 20000x20000", Claiming(png, 20000, 20000), Failure::kTooLarge},
        // Cut short: refused, never shown with the missing part blank.
        {"jpeg cut in its data", jpeg.substr(0, jpeg.size() * 2 / 3), Failure::kUndecodable},
        {"png cut in its data", bigPng.substr(0, bigPng.size() - 30), Failure::kUndecodable},
        {"png without its end", bigPng.substr(0, bigPng.size() - 12), Failure::kUndecodable},
        {"bmp cut in its rows", bmp.substr(0, bmp.size() - 100), Failure::kUndecodable},
        {"bmp of 4096x4096 cut at 70 bytes", TruncatedBmp(), Failure::kUndecodable},
        {"gif cut in its data", gif.substr(0, 38), Failure::kUndecodable},
        // Within the pixel limit, past the memory budget.
        {"16-bit png claiming 8192x8192", Png16Claiming(8192, 8192), Failure::kTooLarge},
        {"gif on a canvas of 8192x8192", GifOnCanvas(8192, 8192), Failure::kTooLarge},
        // Data that inflates past what the header announces.
        {"png whose rows outgrow its header", Claiming(bigPng, 64, 2), Failure::kUndecodable},
        // A scan repeated: each repetition is another pass over the picture.
        {"jpeg repeating its scan 300 times", RepeatingLastScan(jpeg, 300), Failure::kUndecodable},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto out = Make(r.file, 256, kBudget);
        // ASSERT_FALSE stops the row before error() is read from a success.
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().failure, r.want) << out.error().message;
    }
}

TEST(MakeBytes, CountsWhatTheDecodersHoldNotTheFileSize) {
    // A few hundred bytes announcing gigabytes.
    auto png16 = MakeBytes(Png16Claiming(8192, 8192), 256);
    ASSERT_TRUE(png16);
    // A few hundred bytes of header are enough for MakeBytes to count more than a gibibyte.
    EXPECT_GE(*png16, 1ull << 30);
    auto png8 =
        MakeBytes(Claiming(EncodeTestPng(2, 2, std::vector<std::uint8_t>(16, 1)), 4000, 3000), 256);
    ASSERT_TRUE(png8);
    EXPECT_GE(*png8, 4000ull * 3000 * 4);
    EXPECT_LT(*png8, kBudget);
    auto gif = MakeBytes(GifOnCanvas(4000, 3000), 256);
    ASSERT_TRUE(gif);
    // The GIF is charged at least nine bytes per canvas pixel, though its file holds next to
    // nothing.
    EXPECT_GE(*gif, 4000ull * 3000 * 9);
    // A JPEG costs at most one frame of 24-bit pixels and scaled copies
    // (far less where the codec scales while it decodes).
    auto jpeg = MakeBytes(Claiming(EncodeTestJpeg(Quadrants(64, 48)), 8000, 6000), 256);
    ASSERT_TRUE(jpeg);
    EXPECT_LT(*jpeg, 8000ull * 6000 * 4);
    // The budget is what Make is held to.
    const std::string pic = EncodeTestJpeg(Quadrants(400, 300));
    auto need = MakeBytes(pic, 100);
    ASSERT_TRUE(need);
    // need passes and need - 1 is refused, so Make refuses only when its cost is strictly more
    // than maxBytes, and MakeBytes gives exactly that cost.
    EXPECT_TRUE(Make(pic, 100, *need));
    auto refused = Make(pic, 100, *need - 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, Failure::kTooLarge);
}

}  // namespace
}  // namespace thumb
