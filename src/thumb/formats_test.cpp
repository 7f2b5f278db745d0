// The camera formats, one table of cases on every platform: HEIF, AVIF and
// WebP made at test time by their tools (skipped where a tool or the
// platform's codec is missing), camera raw files built here around a JPEG
// preview, and damaged files of each.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "testing/temp_dir.h"
#include "thumb/containers.h"
#include "thumb/test_pictures.h"
#include "thumb/thumbnail.h"

namespace thumb {
namespace {

using namespace thumb::testing;

constexpr std::uint64_t kBudget = 256ull << 20;

std::vector<std::uint8_t> rgbaOf(const Image& img, std::uint8_t alpha = 255) {
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < img.rgb.size(); i += 3) {
        rgba.insert(rgba.end(), {img.rgb[i], img.rgb[i + 1], img.rgb[i + 2], alpha});
    }
    return rgba;
}

// A fixture made from a PNG of `rgba` by `tool` (run with `args`, where
// "in" and "out" name the files in a fresh folder), or why there is none.
struct Made {
    std::string file;
    std::string missing;  // the tool that is not there
};
Made viaTool(int w, int h, const std::vector<std::uint8_t>& rgba, const std::string& tool,
             const std::string& args, const std::string& out) {
    if (!std::filesystem::exists(tool)) return {"", tool};
    testing_support::TempDir dir;
    dir.Write("in.png", EncodeTestPng(w, h, rgba));
    const std::string command =
        "cd \"" + dir.str() + "\" && " + tool + " " + args + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {"", tool + " (failed)"};
    return {dir.Read(out), ""};
}

Made heifOf(const Image& img, bool avif, std::uint8_t alpha = 255) {
    return viaTool(img.width, img.height, rgbaOf(img, alpha), "/usr/bin/heif-enc",
                   std::string(avif ? "-A " : "") + "-q 95 in.png -o out", "out");
}

Made webpOf(const Image& img, std::uint8_t alpha = 255) {
    return viaTool(img.width, img.height, rgbaOf(img, alpha), "/usr/bin/python3",
                   "-c \"from PIL import Image; Image.open('in.png').save('out.webp', "
                   "quality=95, lossless=" +
                       std::string(alpha == 255 ? "False" : "True") + ")\"",
                   "out.webp");
}

// `heic` with its primary image turned a quarter counter-clockwise: the
// "irot" property written over the "pixi" one of the same length, which the
// encoder associates with the image (the rest of that box is left over).
std::string rotatedQuarter(std::string heic) {
    const std::size_t at = heic.find("pixi");
    if (at == std::string::npos) return "";
    heic.replace(at, 4, "irot");
    heic[at + 4] = 1;
    return heic;
}

// A camera's raw file, little- or big-endian TIFF: the first directory with
// `orientation` and either the preview named by its JPEG tags (as ARW and
// NEF's first directory do) or two sub-directories as DNG writes them, the
// sensor data (a lossless JPEG, larger than the preview) and the preview.
std::string rawFile(std::string_view preview, int orientation, bool dng, bool big) {
    std::string out;
    auto u16 = [&](std::uint32_t v) {
        out += big ? char(v >> 8) : char(v);
        out += big ? char(v) : char(v >> 8);
    };
    auto u32 = [&](std::uint32_t v) {
        if (big)
            u16(v >> 16), u16(v & 0xFFFF);
        else
            u16(v & 0xFFFF), u16(v >> 16);
    };
    std::string sensor(
        "\xFF\xD8\xFF\xC3\x00\x11\x08\x0F\xA0\x0B\xB8\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 21);
    sensor.resize(preview.size() * 2 + 64, '\0');
    using Entry = std::array<std::uint32_t, 4>;  // tag, type, count, value
    auto ifdSize = [](std::size_t n) { return std::uint32_t(2 + 12 * n + 4); };
    const std::uint32_t ifd0 = 8;
    const std::uint32_t ifd0Entries = dng ? 3 : 4;
    const std::uint32_t list = ifd0 + ifdSize(ifd0Entries);
    const std::uint32_t subA = list + 8, subB = subA + ifdSize(4);
    const std::uint32_t data = dng ? subB + ifdSize(4) : list;
    const std::uint32_t sensorAt = data,
                        previewAt = dng ? data + std::uint32_t(sensor.size()) : data;
    std::vector<std::vector<Entry>> ifds;
    if (dng) {
        ifds.push_back(
            {{0xFE, 4, 1, 1}, {0x112, 3, 1, std::uint32_t(orientation)}, {0x14A, 4, 2, list}});
        ifds.push_back({{0xFE, 4, 1, 0},
                        {0x103, 3, 1, 7},
                        {0x111, 4, 1, sensorAt},
                        {0x117, 4, 1, std::uint32_t(sensor.size())}});
        ifds.push_back({{0xFE, 4, 1, 1},
                        {0x103, 3, 1, 7},
                        {0x111, 4, 1, previewAt},
                        {0x117, 4, 1, std::uint32_t(preview.size())}});
    } else {
        ifds.push_back({{0xFE, 4, 1, 0},
                        {0x112, 3, 1, std::uint32_t(orientation)},
                        {0x201, 4, 1, previewAt},
                        {0x202, 4, 1, std::uint32_t(preview.size())}});
    }
    out += big ? "MM" : "II";
    u16(42);
    u32(ifd0);
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        u16(std::uint32_t(ifds[i].size()));
        for (const Entry& e : ifds[i]) {
            u16(e[0]), u16(e[1]), u32(e[2]);
            if (e[1] == 3)
                u16(e[3]), u16(0);
            else
                u32(e[3]);
        }
        u32(0);
        if (i == 0 && dng) u32(subA), u32(subB);
    }
    if (dng) out += sensor;
    out += preview;
    return out;
}

// What a thumbnail should show.
using Check = std::function<::testing::AssertionResult(const Image&)>;

::testing::AssertionResult leftWhiteRightBlue(const Image& img) {
    const Rgb left = PixelAt(img, img.width / 4, img.height / 2);
    const Rgb right = PixelAt(img, img.width * 3 / 4, img.height / 2);
    if (Near(left, kWhite) && Near(right, kBlue)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "left " << int{left[0]} << " " << int{left[1]} << " " << int{left[2]} << ", right "
           << int{right[0]} << " " << int{right[1]} << " " << int{right[2]};
}

// Left half transparent red, right half opaque blue.
Image halfTransparent() {
    Image img{40, 20, std::vector<std::uint8_t>(40 * 20 * 3)};
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) SetPixel(img, x, y, x < 20 ? kRed : kBlue);
    }
    return img;
}
std::vector<std::uint8_t> halfTransparentRgba() {
    auto rgba = rgbaOf(halfTransparent());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if ((i / 4) % 40 < 20) rgba[i + 3] = 0;
    }
    return rgba;
}

TEST(CameraFormats, ThumbnailsShowThePictureUpright) {
    const Image wide = Quadrants(64, 48);
    const Image tall = Quadrants(48, 64);
    const std::string preview6 = EncodeTestJpeg(StoredAs(wide, 6));
    const auto alpha = halfTransparentRgba();
    struct Row {
        std::string name;
        std::function<Made()> make;
        int w, h;  // of the thumbnail at 32
        Check check;
    } rows[] = {
        {"heic", [&] { return heifOf(wide, false); }, 32, 24, ShowsQuadrants},
        {"avif", [&] { return heifOf(wide, true); }, 32, 24, ShowsQuadrants},
        {"heic turned by its irot",
         [&] {
             Made m = heifOf(StoredAs(tall, 8), false);
             m.file = rotatedQuarter(m.file);
             return m;
         },
         24, 32, ShowsQuadrants},
        {"avif with transparency",
         [&] {
             return viaTool(40, 20, alpha, "/usr/bin/heif-enc", "-A -q 95 in.png -o out", "out");
         },
         32, 16, leftWhiteRightBlue},
        {"webp", [&] { return webpOf(wide); }, 32, 24, ShowsQuadrants},
        {"webp with transparency",
         [&] {
             return viaTool(40, 20, alpha, "/usr/bin/python3",
                            "-c \"from PIL import Image; "
                            "Image.open('in.png').save('out.webp', lossless=True)\"",
                            "out.webp");
         },
         32, 16, leftWhiteRightBlue},
        {"dng, preview in a sub-directory, little-endian",
         [&] {
             return Made{rawFile(preview6, 6, true, false), ""};
         },
         32, 24, ShowsQuadrants},
        {"dng, big-endian",
         [&] {
             return Made{rawFile(preview6, 6, true, true), ""};
         },
         32, 24, ShowsQuadrants},
        {"raw with the preview in its first directory",
         [&] {
             return Made{rawFile(preview6, 6, false, false), ""};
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
        auto jpeg = Make(made.file, 32, *cost);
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
    const Made heic = heifOf(wide, false), webp = webpOf(wide);
    auto half = [](const Made& m) { return m.file.substr(0, m.file.size() / 2); };
    auto zeroedTail = [](const Made& m) {
        std::string f = m.file;
        std::fill(f.begin() + static_cast<std::ptrdiff_t>(f.size() * 3 / 4), f.end(), '\0');
        return f;
    };
    std::string noPreview = rawFile(preview, 1, true, false);
    noPreview.replace(noPreview.size() - preview.size(), 3, "XYZ");  // not a JPEG
    std::string pastTheEnd = rawFile(preview, 1, false, false);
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
    const Made heic = heifOf(Quadrants(64, 48), false);
    const Made webp = webpOf(Quadrants(64, 48));
    if (!heic.missing.empty() || !webp.missing.empty()) GTEST_SKIP() << "no fixture tools";
    EXPECT_EQ(HeifDimensions(heic.file), std::pair(64, 48));
    EXPECT_EQ(WebpDimensions(webp.file), std::pair(64, 48));
    // A header announcing more than the pixel limit is refused unread.
    std::string huge = heic.file;
    for (std::size_t at = huge.find("ispe"); at != std::string::npos;
         at = huge.find("ispe", at + 1)) {
        huge.replace(at + 8, 8, std::string("\0\0\x40\0\0\0\x40\0", 8));  // 16384 x 16384
    }
    auto cost = MakeBytes(huge, 256);
    ASSERT_FALSE(cost);
    EXPECT_EQ(cost.error().failure, Failure::kTooLarge);
}

}  // namespace
}  // namespace thumb
