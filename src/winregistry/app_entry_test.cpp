/*
 * Checks IcoImages against the bundled program icon and against hand-built files. The hand-built
 * ones are a valid entry beside one whose bytes overrun the file, plus headers that are empty, of
 * the wrong type, or too short for their count.
 */
#include "winregistry/app_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace winregistry {
namespace {

TEST(IcoImages, TheProgramIconHoldsSixPngImagesFrom16To256) {
    std::vector<int> widths;
    for (const IcoImage& image : IcoImages(ProgramIcon())) {
        widths.push_back(image.width);
        // Compares the first four bytes with the start of the PNG signature.
        EXPECT_EQ(std::string(image.png.begin(), image.png.begin() + 4), "\x89PNG");
    }
    EXPECT_EQ(widths, (std::vector<int>{16, 32, 48, 64, 128, 256}));
}

// A header of two images, 16 pixels at offset 38 and 0 (256) pixels whose
// bytes run past the end.
TEST(IcoImages, DamagedFilesGiveOnlyTheImagesTheyHold) {
    std::vector<std::uint8_t> ico = {0, 0, 1, 0, 2, 0};
    // Builds a 16-byte directory entry: width in byte 0, height in byte 1, then size at byte 8 and
    // offset at byte 12, both little-endian.
    auto entry = [&](std::uint8_t width, std::uint32_t bytes, std::uint32_t offset) {
        std::uint8_t e[16] = {width, width};
        for (int i = 0; i < 4; ++i) {
            e[8 + i] = static_cast<std::uint8_t>(bytes >> (8 * i));
            e[12 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
        }
        ico.insert(ico.end(), e, e + 16);
    };
    // The 6-byte header plus two 16-byte entries is 38 bytes, so offset 38 points at the four
    // bytes appended next.
    entry(16, 4, 38);
    // The file is 42 bytes long, and 100 bytes from offset 38 run past its end, so this entry is
    // dropped.
    entry(0, 100, 38);
    ico.insert(ico.end(), {'P', 'N', 'G', '!'});
    auto images = IcoImages(ico);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 16);
    EXPECT_EQ(std::string(images[0].png.begin(), images[0].png.end()), "PNG!");

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case broken[] = {
        {"empty", {}},
        {"a cursor file (type 2)", {0, 0, 2, 0, 1, 0}},
        {"more entries than bytes", {0, 0, 1, 0, 9, 0, 16, 16}},
    };
    // Nine entries would need 150 bytes but only 8 are given.
    for (const Case& c : broken) EXPECT_TRUE(IcoImages(c.bytes).empty()) << c.name;
}

}  // namespace
}  // namespace winregistry
