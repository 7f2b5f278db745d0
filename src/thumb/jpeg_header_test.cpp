/*
 * Exercises the JPEG header readers on hand-built bytes and on a small encoded picture.
 * ExifOrientation should read every tag value in both byte orders and fall back to 1 for each
 * damaged or misplaced block. JpegDimensions should find the frame header with or without an EXIF
 * block, and give nothing when there is none.
 */
#include "thumb/jpeg_header.h"

#include <gtest/gtest.h>

#include "thumb/test_pictures.h"

namespace thumb {
namespace {

using testing::WithOrientation;

// Start of image, a comment, and the start of scan: enough for the parser.
const std::string kBare = std::string("\xFF\xD8\xFF\xFE\x00\x04hi\xFF\xDA\x00\x02", 12);

TEST(ExifOrientation, ReadsTheTagInEitherByteOrder) {
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        EXPECT_EQ(ExifOrientation(WithOrientation(kBare, o, false)), o);
        EXPECT_EQ(ExifOrientation(WithOrientation(kBare, o, true)), o);
    }
}

TEST(ExifOrientation, AnythingDoubtfulIsUpright) {
    const std::string six = WithOrientation(kBare, 6);
    // Offsets into `six`: the APP1 segment starts at 2, its TIFF block at 12,
    // the directory at 20, the orientation entry at 34.
    auto patched = [&](std::size_t at, std::string bytes, std::string s = "") {
        if (s.empty()) s = six;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    struct Row {
        const char* name;
        std::string data;
    } rows[] = {
        {"no exif block", kBare},
        {"empty", ""},
        {"not a jpeg", "\x89PNG\r\n\x1A\n" + six.substr(2)},
        {"value out of range", patched(34 + 8, std::string("\x00\x09", 2))},
        {"value zero", patched(34 + 8, std::string("\x00\x00", 2))},
        {"wrong type", patched(34 + 2, std::string("\x00\x04", 2))},
        {"two values", patched(34 + 4, std::string("\x00\x00\x00\x02", 4))},
        {"directory past the end", patched(12 + 4, std::string("\x7F\xFF\xFF\xF0", 4))},
        {"entry count past the end, no orientation",
         patched(20, std::string("\xFF\xFF", 2), patched(34, std::string("\x01\x13", 2)))},
        {"bad byte order", patched(12, "XX")},
        {"segment longer than the file", patched(4, std::string("\xFF\xFF", 2))},
        {"segment length below two", patched(4, std::string("\x00\x01", 2))},
        {"cut inside the block", six.substr(0, 40)},
        {"exif after the start of scan", kBare + WithOrientation(kBare, 6).substr(2)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ExifOrientation(r.data), 1);
    }
    // Fill bytes before a marker are allowed.
    EXPECT_EQ(ExifOrientation("\xFF\xD8\xFF" + six.substr(2)), 6);
}

TEST(JpegDimensions, ReadsTheFrameHeader) {
    const std::string jpeg = testing::EncodeTestJpeg(testing::Quadrants(64, 48));
    EXPECT_EQ(JpegDimensions(jpeg), std::make_pair(64, 48));
    EXPECT_EQ(JpegDimensions(WithOrientation(jpeg, 6)), std::make_pair(64, 48));
    // The header's size is reported as stated, with no limit applied at this level.
    EXPECT_EQ(JpegDimensions(testing::Claiming(jpeg, 20000, 20000)), std::make_pair(20000, 20000));
    EXPECT_EQ(JpegDimensions(kBare), std::nullopt);
    // Cut to 30 bytes, the file has no whole frame segment left, because a segment running past
    // the end stops the walk.
    EXPECT_EQ(JpegDimensions(jpeg.substr(0, 30)), std::nullopt);
}

}  // namespace
}  // namespace thumb
