// The camera formats, one table of cases on every platform: HEIF, AVIF and
// WebP made at test time by their tools (skipped where a tool or the
// platform's codec is missing), camera raw files built here around a JPEG
// preview, and damaged files of each.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "thumb/containers.h"
#include "thumb/test_camera.h"
#include "thumb/test_pictures.h"
#include "thumb/thumbnail.h"

namespace thumb {
namespace {

using namespace thumb::testing;

// 256 MiB, far above these small pictures' cost, so the damaged rows test only the kind of
// failure.
constexpr std::uint64_t kBudget = 256ull << 20;

// What a thumbnail should show.
using Check = std::function<::testing::AssertionResult(const Image&)>;

::testing::AssertionResult leftWhiteRightBlue(const Image& img) {
    // Samples the middle of each half at mid-height, away from the edge the scaling blurs.
    const Rgb left = PixelAt(img, img.width / 4, img.height / 2);
    const Rgb right = PixelAt(img, img.width * 3 / 4, img.height / 2);
    if (Near(left, kWhite) && Near(right, kBlue)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "left " << int{left[0]} << " " << int{left[1]} << " " << int{left[2]} << ", right "
           << int{right[0]} << " " << int{right[1]} << " " << int{right[2]};
}

// Left half transparent red, right half opaque blue.
Image halfTransparent() {
    // Fully opaque RGB; halfTransparentRgba adds the transparency.
    Image img{40, 20, std::vector<std::uint8_t>(40 * 20 * 3)};
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) SetPixel(img, x, y, x < 20 ? kRed : kBlue);
    }
    return img;
}
std::vector<std::uint8_t> halfTransparentRgba() {
    auto rgba = RgbaOf(halfTransparent());
    // i / 4 is the pixel index and its remainder by the width, 40, the column, so alpha is zeroed
    // for columns 0 to 19; composited over white, the red half should come out white.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if ((i / 4) % 40 < 20) rgba[i + 3] = 0;
    }
    return rgba;
}

TEST(CameraFormats, ThumbnailsShowThePictureUpright) {
    const Image wide = Quadrants(64, 48);
    const Image tall = Quadrants(48, 64);
    // One preview feeds all three raw rows, each expecting the wide picture back upright at 32 by
    // 24.
    const std::string preview6 = EncodeTestJpeg(StoredAs(wide, 6));
    const auto alpha = halfTransparentRgba();
    struct Row {
        std::string name;
        std::function<Made()> make;
        int w, h;  // of the thumbnail at 32
        Check check;
    } rows[] = {
        {"heic", [&] { return HeifOf(wide, false); }, 32, 24, ShowsQuadrants},
        {"avif", [&] { return HeifOf(wide, true); }, 32, 24, ShowsQuadrants},
        {"heic turned by its irot",
         [&] {
             // The tall picture, stored for orientation 8 and then turned a quarter through its
             // irot box, should come back upright at 24 by 32.
             Made m = HeifOf(StoredAs(tall, 8), false);
             m.file = RotatedQuarter(m.file);
             return m;
         },
         24, 32, ShowsQuadrants},
        {"avif with transparency",
         [&] {
             // A 40 by 20 source at 32 gives 32 by 16; a tool missing on the machine sets
             // made.missing and the row is skipped below.
             return ViaTool(40, 20, alpha, "/usr/bin/heif-enc", "-A -q 95 in.png -o out", "out");
         },
         32, 16, leftWhiteRightBlue},
        {"webp", [&] { return WebpOf(wide); }, 32, 24, ShowsQuadrants},
        {"webp with transparency",
         [&] {
             return ViaTool(40, 20, alpha, "/usr/bin/python3",
                            "-c \"from PIL import Image; "
                            "Image.open('in.png').save('out.webp', lossless=True)\"",
                            "out.webp");
         },
         32, 16, leftWhiteRightBlue},
        {"dng, preview in a sub-directory, little-endian",
         [&] {
             return Made{RawFile(preview6, 6, true, false), ""};
         },
         32, 24, ShowsQuadrants},
        {"dng, big-endian",
         [&] {
             return Made{RawFile(preview6, 6, true, true), ""};
         },
         32, 24, ShowsQuadrants},
        {"raw with the preview in its first directory",
         [&] {
             return Made{RawFile(preview6, 6, false, false), ""};
         },
         32, 24, ShowsQuadrants},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Made made = row.make();
        if (!made.missing.empty()) {
            std::cout << "[ SKIPPED  ] " << row.name << ": no " << made.missing << "\n";
            continue;
        }
        ASSERT_FALSE(made.file.empty());
        auto cost = MakeBytes(made.file, 32);
        ASSERT_TRUE(cost) << cost.error().message;
        // The budget is exactly MakeBytes's estimate, so a decode needing more than was counted
        // fails the row.
        auto jpeg = Make(made.file, 32, *cost);
        // A platform without a codec for the format answers "no decoder", as the Windows path
        // does, and the row is skipped rather than failed.
        if (!jpeg && jpeg.error().message.starts_with("no decoder")) {
            std::cout << "[ SKIPPED  ] " << row.name << ": " << jpeg.error().message << "\n";
            continue;
        }
        ASSERT_TRUE(jpeg) << jpeg.error().message;
        const Image out = DecodeIndependently(*jpeg);
        EXPECT_EQ(out.width, row.w);
        EXPECT_EQ(out.height, row.h);
        EXPECT_TRUE(row.check(out));
    }
}

TEST(CameraFormats, DamagedFilesAreRefusedAsUndecodable) {
    const Image wide = Quadrants(64, 48);
    const std::string preview = EncodeTestJpeg(wide);
    const Made heic = HeifOf(wide, false), webp = WebpOf(wide);
    auto half = [](const Made& m) { return m.file.substr(0, m.file.size() / 2); };
    // The size stays the same but the last quarter becomes zero bytes.
    auto zeroedTail = [](const Made& m) {
        std::string f = m.file;
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(f.size() * 3 / 4), f.end(), '\0');
        return f;
    };
    std::string noPreview = RawFile(preview, 1, true, false);
    // Overwrites the three bytes that begin the file's last preview.size() bytes; the row expects
    // no decodable preview after that.
    noPreview.replace(noPreview.size() - preview.size(), 3, "XYZ");  // not a JPEG
    std::string pastTheEnd = RawFile(preview, 1, false, false);
    // Ten bytes shorter, so a stretch reaching the old end now runs past it.
    pastTheEnd.resize(pastTheEnd.size() - 10);
    struct Row {
        std::string name;
        const Made* tool;  // the fixture's maker, when it comes from a tool
        std::string file;
    } rows[] = {
        {"heic cut in half", &heic, half(heic)},
        {"heic with its coded data zeroed", &heic, zeroedTail(heic)},
        {"heif brand and nothing else", nullptr,
         std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0mif1heic",
                     24)},
        {"webp cut in half", &webp, half(webp)},
        {"raw without a preview", nullptr, noPreview},
        {"raw whose preview runs past its end", nullptr, pastTheEnd},
        {"tiff header only", nullptr, std::string("II*\0\x08\0\0\0", 8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows with a null tool are built here and always run; tool-made rows are skipped along
        // with their fixture.
        if (row.tool && !row.tool->missing.empty()) {
            std::cout << "[ SKIPPED  ] " << row.name << ": no " << row.tool->missing << "\n";
            continue;
        }
        auto jpeg = Make(row.file, 32, kBudget);
        ASSERT_FALSE(jpeg);
        EXPECT_EQ(jpeg.error().failure, Failure::kUndecodable) << jpeg.error().message;
    }
}

TEST(CameraFormats, SizesComeFromTheContainerBeforeDecoding) {
    const Made heic = HeifOf(Quadrants(64, 48), false);
    const Made webp = WebpOf(Quadrants(64, 48));
    if (!heic.missing.empty() || !webp.missing.empty()) GTEST_SKIP() << "no fixture tools";
    // Both sizes come from the container alone, the HEIF one before any rotation.
    EXPECT_EQ(HeifDimensions(heic.file), std::pair(64, 48));
    EXPECT_EQ(WebpDimensions(webp.file), std::pair(64, 48));
    // A header announcing more than the pixel limit is refused unread.
    std::string huge = heic.file;
    // Every "ispe" is patched, since the file may hold more than one; each search restarts one
    // past the last hit.
    for (std::size_t at = huge.find("ispe"); at != std::string::npos;
         at = huge.find("ispe", at + 1)) {
        // at points at the type, so at+4 is the version and flags and at+8 starts the two 4-byte
        // big-endian sizes, 0x4000 each.
        huge.replace(at + 8, 8, std::string("\0\0\x40\0\0\0\x40\0", 8));  // 16384 x 16384
    }
    auto cost = MakeBytes(huge, 256);
    ASSERT_FALSE(cost);
    // The refusal comes from the announced size alone, with nothing decoded.
    EXPECT_EQ(cost.error().failure, Failure::kTooLarge);
}

}  // namespace
}  // namespace thumb
