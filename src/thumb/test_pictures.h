#pragma once

// Test support: pictures made on the spot, EXIF orientation written the way
// cameras write it, and an independent JPEG reader (stb_image, whatever codec
// the program itself uses) to look at the result.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "thumb/codec.h"
#include "thumb/image.h"
#include "thumb/video.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace thumb::testing {

using Rgb = std::array<std::uint8_t, 3>;
inline constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

inline Rgb PixelAt(const Image& img, int x, int y) {
    const std::uint8_t* p = img.rgb.data() + (static_cast<std::size_t>(y) * img.width + x) * 3;
    return {p[0], p[1], p[2]};
}

inline void SetPixel(Image& img, int x, int y, Rgb c) {
    std::uint8_t* p = img.rgb.data() + (static_cast<std::size_t>(y) * img.width + x) * 3;
    p[0] = c[0], p[1] = c[1], p[2] = c[2];
}

// A picture in four colours: red top left, green top right, blue bottom left,
// white bottom right.
inline Image Quadrants(int w, int h) {
    Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            SetPixel(img, x, y, bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed));
        }
    }
    return img;
}

// How a camera stores `shown` under EXIF orientation `o`, straight from the
// tag's definition: where on the shown picture the stored first row lies and
// which way it runs, and which way the stored columns run.
inline Image StoredAs(const Image& shown, int o) {
    struct Rule {
        bool originRight, originBottom;
        int rowDx, rowDy;  // one step along a stored row, on the shown picture
        int colDx, colDy;  // one step down a stored column
    };
    static constexpr Rule kRules[] = {
        {false, false, 1, 0, 0, 1},  // 1: row 0 at the top, column 0 at the left
        {true, false, -1, 0, 0, 1},  // 2: top, right
        {true, true, -1, 0, 0, -1},  // 3: bottom, right
        {false, true, 1, 0, 0, -1},  // 4: bottom, left
        {false, false, 0, 1, 1, 0},  // 5: left, top
        {true, false, 0, 1, -1, 0},  // 6: right, top
        {true, true, 0, -1, -1, 0},  // 7: right, bottom
        {false, true, 0, -1, 1, 0},  // 8: left, bottom
    };
    const Rule& r = kRules[o - 1];
    const bool turned = o >= 5;
    Image stored{turned ? shown.height : shown.width, turned ? shown.width : shown.height,
                 std::vector<std::uint8_t>(shown.rgb.size())};
    const int x0 = r.originRight ? shown.width - 1 : 0, y0 = r.originBottom ? shown.height - 1 : 0;
    for (int sy = 0; sy < stored.height; ++sy) {
        for (int sx = 0; sx < stored.width; ++sx) {
            SetPixel(
                stored, sx, sy,
                PixelAt(shown, x0 + sx * r.rowDx + sy * r.colDx, y0 + sx * r.rowDy + sy * r.colDy));
        }
    }
    return stored;
}

inline std::string EncodeTestJpeg(const Image& img, int quality = 95) {
    std::string out;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int n) {
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), n);
        },
        &out, img.width, img.height, 3, img.rgb.data(), quality);
    return out;
}

// A PNG of RGBA pixels, rows top to bottom.
inline std::string EncodeTestPng(int w, int h, const std::vector<std::uint8_t>& rgba) {
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int n) {
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), n);
        },
        &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

// `jpeg` with an EXIF block (big- or little-endian TIFF) holding orientation
// `o`, placed right after the start-of-image marker, as cameras do.
inline std::string WithOrientation(std::string_view jpeg, int o, bool littleEndian = false) {
    auto u16 = [&](unsigned v) {
        return littleEndian ? std::string{char(v & 255), char(v >> 8)}
                            : std::string{char(v >> 8), char(v & 255)};
    };
    auto u32 = [&](unsigned v) {
        return littleEndian ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
    };
    std::string tiff = (littleEndian ? "II" : "MM") + u16(42) + u32(8);
    // Two entries, the orientation second, then the end of the directory.
    tiff += u16(2);
    tiff += u16(0x010F) + u16(2) + u32(4) + std::string("Cam\0", 4);  // Make
    tiff += u16(0x0112) + u16(3) + u32(1) + u16(static_cast<unsigned>(o)) + u16(0);
    tiff += u32(0);
    std::string app1 = std::string("Exif\0\0", 6) + tiff;
    std::string segment = "\xFF\xE1";
    const std::size_t len = app1.size() + 2;
    segment += char(len >> 8);
    segment += char(len & 255);
    segment += app1;
    return std::string(jpeg.substr(0, 2)) + segment + std::string(jpeg.substr(2));
}

// `picture` with the dimensions in its header replaced by `w` x `h`: the
// first SOF0 of a JPEG, or the IHDR of a PNG.
inline std::string Claiming(std::string picture, unsigned w, unsigned h) {
    auto put16 = [&](std::size_t at, unsigned v) {
        picture[at] = char(v >> 8), picture[at + 1] = char(v & 255);
    };
    if (picture.starts_with("\x89PNG")) {
        put16(16, 0), put16(18, w), put16(20, 0), put16(22, h);
    } else {
        std::size_t sof = picture.find("\xFF\xC0");
        put16(sof + 5, h), put16(sof + 7, w);
    }
    return picture;
}

// A BMP of `img` (24-bit, bottom up).
inline std::string EncodeTestBmp(const Image& img) {
    std::string out;
    stbi_write_bmp_to_func(
        [](void* ctx, void* data, int n) {
            static_cast<std::string*>(ctx)->append(static_cast<char*>(data), n);
        },
        &out, img.width, img.height, 3, img.rgb.data());
    return out;
}

// A BMP of 70 bytes whose header announces 4096x4096 pixels: the rows of a
// 2x2 picture, no more.
inline std::string TruncatedBmp() {
    std::string bmp = EncodeTestBmp(Quadrants(2, 2));
    for (std::size_t at : {18, 22}) bmp[at] = 0, bmp[at + 1] = 0x10;  // 4096, little-endian
    return bmp;
}

// A small PNG whose header claims `w` x `h` pixels of 16-bit RGBA.
inline std::string Png16Claiming(unsigned w, unsigned h) {
    std::string png = Claiming(EncodeTestPng(2, 2, std::vector<std::uint8_t>(16, 128)), w, h);
    png[24] = 16;  // bit depth
    return png;
}

// A one-pixel GIF (43 bytes) on a canvas of `w` x `h`.
inline std::string GifOnCanvas(unsigned w, unsigned h) {
    std::string gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
        43);
    gif[6] = char(w & 255), gif[7] = char(w >> 8), gif[8] = char(h & 255), gif[9] = char(h >> 8);
    return gif;
}

// `jpeg` with its last scan repeated `times` more times before the end.
inline std::string RepeatingLastScan(std::string_view jpeg, int times) {
    const std::size_t scan = jpeg.rfind("\xFF\xDA");
    const std::size_t end = jpeg.rfind("\xFF\xD9");
    std::string out(jpeg.substr(0, end));
    for (int i = 0; i < times; ++i) out += jpeg.substr(scan, end - scan);
    out += jpeg.substr(end);
    return out;
}

// Decodes a JPEG with stb_image: width 0 when it cannot.
inline Image DecodeIndependently(std::string_view jpeg) {
    int w = 0, h = 0, n = 0;
    stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(jpeg.data()),
                                       static_cast<int>(jpeg.size()), &w, &h, &n, 3);
    if (!p) return {};
    Image img{w, h, std::vector<std::uint8_t>(p, p + static_cast<std::size_t>(w) * h * 3)};
    stbi_image_free(p);
    return img;
}

// True when every channel of `a` is within `tolerance` of `b`.
inline bool Near(Rgb a, Rgb b, int tolerance = 40) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int{a[i]} - int{b[i]}) > tolerance) return false;
    }
    return true;
}

// Whether `img` shows the colours of Quadrants, each looked at in the middle
// of its quarter (away from the edges a codec blurs).
inline ::testing::AssertionResult ShowsQuadrants(const Image& img) {
    const Rgb want[2][2] = {{kRed, kGreen}, {kBlue, kWhite}};
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            const int x = img.width * (1 + 2 * col) / 4, y = img.height * (1 + 2 * row) / 4;
            const Rgb got = PixelAt(img, x, y);
            if (!Near(got, want[row][col])) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << int{got[0]} << " "
                       << int{got[1]} << " " << int{got[2]};
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The video `name` that tests/videos/make.sh made into ZENT_TEST_VIDEOS (the
// tests' ffmpeg fixture), read whole; nothing when there is none (no ffmpeg,
// or the test binary run outside ctest).
inline std::optional<std::string> TestVideo(std::string_view name) {
    const char* dir = std::getenv("ZENT_TEST_VIDEOS");
    if (!dir) return std::nullopt;
    std::ifstream in(std::filesystem::path(dir) / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A video in memory to make a poster of, given `time` to make it.
inline VideoInput VideoInputOf(const std::string& file, std::chrono::seconds time = kPosterTime) {
    ReadAt read = [&file](char* buf, std::size_t n,
                          std::uint64_t off) -> base::Result<std::size_t> {
        if (off >= file.size()) return 0;
        const std::size_t k = std::min<std::size_t>(n, file.size() - off);
        std::copy_n(file.data() + off, k, buf);
        return k;
    };
    return {read, file.size(), {}, std::chrono::steady_clock::now() + time};
}

// Why the test videos cannot be used here: not made, or (with `decoded`)
// not decoded by the platform where the lane says it may lack the codecs
// (ZENT_VIDEO_SKIP_REASON); nothing when they can.
inline std::optional<std::string> WhyNoTestVideos(bool decoded) {
    const auto video = TestVideo("ten.mp4");
    if (!video) {
        return "no test videos: ffmpeg is absent, or the test was run outside ctest (which "
               "makes them with tests/videos/make.sh)";
    }
    const char* reason = std::getenv("ZENT_VIDEO_SKIP_REASON");
    if (!decoded || !reason) return std::nullopt;
    const VideoInput in = VideoInputOf(*video);
    if (MakePoster(in, 16, [](std::uint64_t) -> Outcome<void> { return {}; })) return std::nullopt;
    return std::string(reason);
}

// Skips the test unless the test videos were made (SKIP_WITHOUT_TEST_VIDEOS)
// or unless they were made and the platform decodes them.
#define SKIP_WITHOUT_TEST_VIDEOS() \
    if (auto why = ::thumb::testing::WhyNoTestVideos(false)) GTEST_SKIP() << *why
#define SKIP_UNLESS_VIDEOS_DECODE() \
    if (auto why = ::thumb::testing::WhyNoTestVideos(true)) GTEST_SKIP() << *why

}  // namespace thumb::testing
