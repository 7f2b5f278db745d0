// libjpeg's own behaviour under DecodeJpeg: scaled decoding, progressive
// files, the scan limit it enforces while it decodes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "thumb/codec.h"
#include "thumb/test_pictures.h"

namespace thumb {
namespace {

using namespace thumb::testing;

constexpr std::uint64_t kBudget = 256ull << 20;

// A progressive JPEG of `img` in libjpeg's standard progression (10 scans).
std::string EncodeProgressive(const Image& img) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.rgb.data()) +
                       std::size_t{c.next_scanline} * static_cast<std::size_t>(img.width) * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), size);
    std::free(buf);
    return out;
}

TEST(DecodeJpeg, DecodesAtTheSmallestScaleThatKeepsTheSize) {
    const std::string jpeg = EncodeTestJpeg(Quadrants(1600, 1200));
    struct Row {
        int minLongEdge, w, h;
    } rows[] = {{256, 400, 300},   {200, 200, 150},    {100, 200, 150},
                {1000, 1000, 750}, {1600, 1600, 1200}, {4000, 1600, 1200}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.minLongEdge);
        EXPECT_EQ(JpegDecodedSize(1600, 1200, r.minLongEdge), std::pair(r.w, r.h));
        auto img = DecodeJpeg(jpeg, r.minLongEdge, kBudget);
        ASSERT_TRUE(img) << img.error().message;
        EXPECT_EQ(img->width, r.w);
        EXPECT_EQ(img->height, r.h);
        EXPECT_TRUE(ShowsQuadrants(*img));
    }
}

TEST(DecodeJpeg, ProgressiveFilesCountTheirCoefficients) {
    const std::string progressive = EncodeProgressive(Quadrants(800, 600));
    auto frame = ReadJpegFrame(progressive);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->progressive);
    EXPECT_EQ(JpegScans(progressive, kMaxJpegScans).scans, 10);
    EXPECT_TRUE(JpegScans(progressive, kMaxJpegScans).ended);
    // The whole picture's coefficients besides what a baseline file takes:
    // at least 2 bytes for each luma sample, whatever the scale.
    auto baseline = ReadJpegFrame(EncodeTestJpeg(Quadrants(800, 600)));
    ASSERT_TRUE(baseline);
    EXPECT_FALSE(baseline->progressive);
    // A baseline file is decoded scaled: its full size never counts.
    EXPECT_LT(JpegDecodeBytes(JpegFrame{8000, 6000, false, {{2, 2}, {1, 1}, {1, 1}}}, 256),
              8000u * 6000);
    EXPECT_GE(JpegDecodeBytes(*frame, 100) - JpegDecodeBytes(*baseline, 100), 800u * 600 * 2);

    auto img = DecodeJpeg(progressive, 100, kBudget);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->width, 100);
    EXPECT_TRUE(ShowsQuadrants(*img));
    // Held to its budget before libjpeg allocates anything.
    auto refused = DecodeJpeg(progressive, 100, JpegDecodeBytes(*frame, 100) - 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().failure, Failure::kTooLarge);
}

TEST(DecodeJpeg, StopsAtTheScanLimitAndAtACutOffEnd) {
    const std::string progressive = EncodeProgressive(Quadrants(320, 240));
    struct Row {
        const char* name;
        std::string file;
        const char* message;
    } rows[] = {
        // Counted while decoding, even where nothing counted them before.
        {"last scan repeated", RepeatingLastScan(progressive, kMaxJpegScans),
         "jpeg with too many scans"},
        {"cut in its last scans", progressive.substr(0, progressive.size() * 3 / 4),
         "jpeg cut short"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto img = DecodeJpeg(r.file, 100, kBudget);
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().failure, Failure::kUndecodable);
        EXPECT_EQ(img.error().message, r.message);
        auto made = Make(r.file, 100, kBudget);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().failure, Failure::kUndecodable);
    }
    // Within the limit the repeated scans decode.
    EXPECT_TRUE(DecodeJpeg(RepeatingLastScan(progressive, 5), 100, kBudget));
}

}  // namespace
}  // namespace thumb
