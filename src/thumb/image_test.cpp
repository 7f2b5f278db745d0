/*
 * Checks the pixel helpers on small built pictures. FitWithin is tested against a table of sizes.
 * Resize is tested on a three-column strip, a checkerboard and a flat colour at several ratios.
 * Orient is tested by expecting it to recover the original from testing::StoredAs for orientations
 * 1 to 8.
 */
#include "thumb/image.h"

#include <gtest/gtest.h>

#include "thumb/test_pictures.h"

namespace thumb {
namespace {

using testing::PixelAt;

TEST(FitWithin, KeepsAspectNeverEnlargesAndNeverVanishes) {
    struct Row {
        int w, h, limit, wantW, wantH;
    } rows[] = {
        {4000, 3000, 256, 256, 192}, {3000, 4000, 256, 192, 256},   {1000, 1000, 256, 256, 256},
        {200, 100, 256, 200, 100},   {256, 10, 256, 256, 10},       {10000, 3, 100, 100, 1},
        {4000, 3000, 1, 1, 1},       {4001, 3001, 1024, 1024, 768},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " in " +
                     std::to_string(r.limit));
        EXPECT_EQ(FitWithin(r.w, r.h, r.limit), std::make_pair(r.wantW, r.wantH));
    }
}

TEST(Resize, AveragesTheAreaEachOutputPixelCovers) {
    // Columns 0, 255, 0 into two pixels: each covers one and a half columns.
    Image stripes{3, 1, {0, 0, 0, 255, 255, 255, 0, 0, 0}};
    Image two = Resize(stripes, 2, 1);
    EXPECT_EQ(PixelAt(two, 0, 0), (testing::Rgb{85, 85, 85}));
    EXPECT_EQ(PixelAt(two, 1, 0), (testing::Rgb{85, 85, 85}));

    // A fine checkerboard turns grey instead of aliasing into a pattern.
    Image board{64, 64, std::vector<std::uint8_t>(64 * 64 * 3)};
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            if ((x + y) % 2) testing::SetPixel(board, x, y, testing::kWhite);
        }
    }
    // 7x5 does not divide 64. Each output pixel therefore averages a fractional, roughly
    // half-white block, and the tolerance allows for that.
    Image grey = Resize(board, 7, 5);
    ASSERT_EQ(grey.rgb.size(), 7u * 5 * 3);
    for (std::uint8_t v : grey.rgb) EXPECT_NEAR(v, 128, 12);
}

TEST(Resize, KeepsAFlatColourExactlyAtAnyRatio) {
    Image flat{37, 23, std::vector<std::uint8_t>(37 * 23 * 3, 201)};
    // 37x1 keeps one axis at scale 1, and 1x1 averages everything. Any weight that failed to sum
    // to 1 would move the value off 201.
    for (auto [w, h] : {std::pair{5, 7}, {36, 22}, {1, 1}, {37, 1}, {19, 12}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Image out = Resize(flat, w, h);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        for (std::uint8_t v : out.rgb) ASSERT_EQ(v, 201);
    }
}

TEST(Orient, TurnsEveryExifOrientationUpright) {
    // Six distinct pixels, so any mix-up of mirror and turn shows.
    Image shown{3, 2, {}};
    // The first sample 0, 40, …, 200 differs for all six pixels, so any misplaced pixel changes
    // rgb.
    for (int i = 0; i < 6; ++i) shown.rgb.insert(shown.rgb.end(), {std::uint8_t(i * 40), 7, 9});
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        Image upright = Orient(testing::StoredAs(shown, o), o);
        EXPECT_EQ(upright.width, 3);
        EXPECT_EQ(upright.height, 2);
        EXPECT_EQ(upright.rgb, shown.rgb);
    }
    // Values the tag cannot hold leave the picture alone.
    for (int o : {0, 9, -1}) EXPECT_EQ(Orient(shown, o).rgb, shown.rgb);
}

}  // namespace
}  // namespace thumb
