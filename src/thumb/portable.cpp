// The decoder and encoder that build for every platform: stb_image for PNG,
// GIF and BMP, stb_image_write for JPEG output. One encoder for both
// platforms gives the same thumbnail everywhere (the Windows codec under Wine
// ignores the quality setting), and for a picture of at most 1024 pixels a
// side its speed does not matter next to decoding the photo.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "thumb/codec.h"

// Everything of stb's stays inside this file; only the formats read here.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace thumb {
namespace {

// White, so that dark marks on a transparent ground (logos, diagrams) stay
// readable.
constexpr unsigned kBackground = 255;

// A PNG header's dimensions: big-endian words 16 and 20, after "IHDR".
std::int64_t pngWord(std::string_view png, std::size_t at) {
    if (png.size() < 24 || png.substr(12, 4) != "IHDR") return 0;
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + 4; ++i) v = v << 8 | static_cast<std::uint8_t>(png[i]);
    return v;
}
std::int64_t pngWidth(std::string_view png) { return pngWord(png, 16); }
std::int64_t pngHeight(std::string_view png) { return pngWord(png, 20); }

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

Outcome<Image> DecodePortable(std::string_view data) {
    if (data.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::unexpected(Problem{Failure::kTooLarge, "file too large"});
    }
    const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
    const int length = static_cast<int>(data.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, length, &w, &h, &channels)) {
        // stb refuses the largest PNG headers itself and then names no size.
        if (auto refused = RefuseSize(pngWidth(data), pngHeight(data))) {
            return std::unexpected(*refused);
        }
        return std::unexpected(Problem{Failure::kUndecodable, "unreadable picture header"});
    }
    if (auto refused = RefuseSize(w, h)) return std::unexpected(*refused);
    // Grey or colour with alpha comes as RGBA, everything else as RGB.
    const int want = channels == 2 || channels == 4 ? 4 : 3;
    std::unique_ptr<stbi_uc, StbFree> pixels(
        stbi_load_from_memory(bytes, length, &w, &h, &channels, want));
    if (!pixels) return std::unexpected(Problem{Failure::kUndecodable, "damaged picture"});

    Image out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    const stbi_uc* in = pixels.get();
    if (want == 3) {
        std::copy_n(in, out.rgb.size(), out.rgb.begin());
        return out;
    }
    for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i, in += 4) {
        const unsigned a = in[3];
        for (int c = 0; c < 3; ++c) {
            out.rgb[i * 3 + c] =
                static_cast<std::uint8_t>((in[c] * a + kBackground * (255 - a) + 127) / 255);
        }
    }
    return out;
}

Outcome<std::string> EncodeJpeg(const Image& image, int quality) {
    std::string out;
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
    };
    if (!stbi_write_jpg_to_func(append, &out, image.width, image.height, 3, image.rgb.data(),
                                quality)) {
        return std::unexpected(Problem{Failure::kInternal, "jpeg encoding failed"});
    }
    return out;
}

}  // namespace thumb
