// The decoder and encoder that build for every platform: stb_image for PNG,
// GIF and BMP, stb_image_write for JPEG output. One encoder for both
// platforms gives the same thumbnail everywhere (the Windows codec under Wine
// ignores the quality setting), and for a picture of at most a screen's size
// its speed does not matter much next to decoding the photo.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "thumb/byte_order.h"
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

// What a PNG's header (IHDR, always the first chunk) says.
struct PngHeader {
    std::uint64_t width = 0, height = 0;
    int depth = 0;     // bits per sample
    int channels = 0;  // samples per pixel as stored (a palette index is one)
    bool interlaced = false;
};

std::optional<PngHeader> readPngHeader(std::string_view png) {
    if (png.size() < 33 || png.substr(12, 4) != "IHDR") return std::nullopt;
    PngHeader h;
    h.width = BigEndian(png, 16, 4);
    h.height = BigEndian(png, 20, 4);
    h.depth = static_cast<std::uint8_t>(png[24]);
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
    const unsigned type = static_cast<std::uint8_t>(png[25]);
    h.channels = type < 7 ? kChannels[type] : 0;
    h.interlaced = png[28] != 0;
    if (h.channels == 0 ||
        (h.depth != 1 && h.depth != 2 && h.depth != 4 && h.depth != 8 && h.depth != 16)) {
        return std::nullopt;
    }
    return h;
}

// The filtered rows of a PNG: one filter byte and the packed samples per row,
// for each of the seven passes when it is interlaced.
std::uint64_t pngRowBytes(const PngHeader& h) {
    auto rows = [&](std::uint64_t w, std::uint64_t n) {
        return w == 0 || n == 0 ? 0 : n * (1 + (w * h.channels * h.depth + 7) / 8);
    };
    if (!h.interlaced) return rows(h.width, h.height);
    static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& p : kPass) {
        total += rows((h.width + p[2] - 1 - p[0]) / p[2], (h.height + p[3] - 1 - p[1]) / p[3]);
    }
    return total;
}

// stb_image's buffer for the inflated rows: its first guess, doubled while
// the data does not fit (interlaced rows can pass the guess).
std::uint64_t pngInflatedBuffer(const PngHeader& h) {
    const std::uint64_t guess =
        (h.width * h.depth + 7) / 8 * h.height * static_cast<std::uint64_t>(h.channels) + h.height;
    std::uint64_t buffer = std::max<std::uint64_t>(guess, 1);
    while (buffer < pngRowBytes(h)) buffer *= 2;
    return buffer;
}

// True when every chunk is whole up to IEND and the compressed rows inflate
// to no more than the header announces (stb_image would grow its buffer for
// more, which makes a small file a memory bomb). Inflates into a small
// scratch buffer: the pixels themselves are stb_image's to make.
bool pngIsSound(std::string_view png, const PngHeader& header) {
    z_stream z{};
    bool raw = false;  // Apple's variant, announced by a CgBI chunk first
    if (png.size() >= 16 && png.substr(12, 4) == "CgBI") raw = true;
    if (inflateInit2(&z, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) return false;
    const std::uint64_t limit = pngRowBytes(header);
    std::uint64_t inflated = 0;
    bool ended = false, sound = false;
    unsigned char scratch[16384];
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::uint64_t length = BigEndian(png, pos, 4);
        const std::string_view type = png.substr(pos + 4, 4);
        if (length > png.size() - pos - 12) break;  // cut short
        if (type == "IEND") {
            sound = ended;
            break;
        }
        if (type == "IDAT" && !ended) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(png.data() + pos + 8));
            z.avail_in = static_cast<uInt>(length);
            int rc = Z_OK;
            while (rc == Z_OK && z.avail_in > 0 && inflated <= limit) {
                z.next_out = scratch;
                z.avail_out = sizeof scratch;
                rc = inflate(&z, Z_NO_FLUSH);
                inflated += sizeof scratch - z.avail_out;
            }
            if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || inflated > limit) break;
            ended = rc == Z_STREAM_END;
        }
        pos += 12 + length;
    }
    inflateEnd(&z);
    return sound;
}

// True when a GIF holds its first picture whole: header, colour tables and
// every data block up to the picture's terminator. stb_image would show a
// cut-off picture with the missing part blank.
bool gifIsSound(std::string_view gif) {
    std::size_t pos = 13;
    auto table = [&](std::uint8_t flags) {
        if (flags & 0x80) pos += std::size_t{3} << ((flags & 7) + 1);
    };
    auto blocks = [&] {  // sub-blocks up to the empty one
        while (pos < gif.size()) {
            const std::size_t n = static_cast<std::uint8_t>(gif[pos++]);
            if (n == 0) return true;
            pos += n;
        }
        return false;
    };
    if (gif.size() < 13) return false;
    table(static_cast<std::uint8_t>(gif[10]));
    while (pos < gif.size()) {
        const std::uint8_t kind = static_cast<std::uint8_t>(gif[pos++]);
        if (kind == 0x21) {  // extension: label, then its blocks
            ++pos;
            if (!blocks()) return false;
        } else if (kind == 0x2C) {  // picture: descriptor, table, code size, data
            if (pos + 9 > gif.size()) return false;
            table(static_cast<std::uint8_t>(gif[pos + 8]));
            pos += 10;
            return pos <= gif.size() && blocks();
        } else {
            return false;
        }
    }
    return false;
}

// True when a BMP holds every row its header announces (stb_image reads
// missing rows as zeros).
bool bmpIsSound(std::string_view bmp) {
    if (bmp.size() < 30) return false;
    const std::uint64_t offset = LittleEndian(bmp, 10, 4);
    const std::uint64_t headerSize = LittleEndian(bmp, 14, 4);
    const bool core = headerSize == 12;
    if (bmp.size() < 14 + (core ? 12 : 40)) return false;
    const std::uint64_t width = LittleEndian(bmp, 18, core ? 2 : 4);
    std::int64_t height =
        static_cast<std::int64_t>(LittleEndian(bmp, core ? 20 : 22, core ? 2 : 4));
    if (!core) height = static_cast<std::int32_t>(height);  // negative: stored top down
    const std::uint64_t bpp = LittleEndian(bmp, core ? 24 : 28, 2);
    const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
    const std::uint64_t stride = (width * bpp + 31) / 32 * 4;
    return offset >= 14 + headerSize && offset <= bmp.size() &&
           (rows == 0 || stride <= (bmp.size() - offset) / rows);
}

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

std::optional<std::pair<int, int>> PortableDimensions(std::string_view head) {
    if (head.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    if (auto png = Sniff(head.substr(0, kSniffBytes)) == Format::kPng ? readPngHeader(head)
                                                                      : std::nullopt) {
        if (png->width > INT32_MAX || png->height > INT32_MAX) return std::nullopt;
        return std::pair{static_cast<int>(png->width), static_cast<int>(png->height)};
    }
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(head.data()),
                               static_cast<int>(head.size()), &w, &h, &channels)) {
        return std::nullopt;
    }
    return std::pair{w, h};
}

Outcome<std::uint64_t> PortableDecodeBytes(std::string_view head) {
    auto format = Sniff(head.substr(0, kSniffBytes));
    if (head.size() > static_cast<std::size_t>(INT32_MAX) || !format) {
        return std::unexpected(Problem{Failure::kUndecodable, "unreadable picture header"});
    }
    std::uint64_t w = 0, h = 0, decoder = 0;
    if (*format == Format::kPng) {
        auto png = readPngHeader(head);
        if (!png) return std::unexpected(Problem{Failure::kUndecodable, "unreadable png header"});
        w = png->width, h = png->height;
        if (auto refused = RefuseSize(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h))) {
            return std::unexpected(*refused);
        }
        // stb_image inflates all rows, then unfilters them into pixels of up
        // to 4 samples at the stored depth (16-bit samples stay 16-bit until
        // the very end), then converts: to the channels asked for, and last
        // to 8 bits. At most two of these buffers live at once.
        const std::uint64_t sample = png->depth == 16 ? 2 : 1;
        const std::uint64_t pixels = w * h * 4 * sample;
        const std::uint64_t narrowing = sample == 2 ? w * h * 4 * (2 + 1) : 0;
        decoder = std::max({pngInflatedBuffer(*png) + pixels, 2 * pixels, narrowing});
    } else {
        int iw = 0, ih = 0, channels = 0;
        if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(head.data()),
                                   static_cast<int>(head.size()), &iw, &ih, &channels)) {
            return std::unexpected(Problem{Failure::kUndecodable, "unreadable picture header"});
        }
        if (auto refused = RefuseSize(iw, ih)) return std::unexpected(*refused);
        w = static_cast<std::uint64_t>(iw), h = static_cast<std::uint64_t>(ih);
        // A GIF's frame is composed on a canvas of 4 bytes per pixel, beside a
        // background of as many and a byte of history per pixel; a BMP is
        // read straight into its pixels.
        decoder = *format == Format::kGif ? w * h * 9 : w * h * 4;
    }
    // After stb_image: its pixels (up to 4 samples) and the RGB copy.
    return std::max(decoder, w * h * (4 + 3));
}

Outcome<Image> DecodePortable(std::string_view data) {
    auto bytes = PortableDecodeBytes(data);
    if (!bytes) return std::unexpected(bytes.error());
    const auto format = Sniff(data.substr(0, kSniffBytes));
    const bool sound = *format == Format::kPng   ? pngIsSound(data, *readPngHeader(data))
                       : *format == Format::kGif ? gifIsSound(data)
                                                 : bmpIsSound(data);
    if (!sound)
        return std::unexpected(Problem{Failure::kUndecodable, "damaged or cut-off picture"});
    const auto* in8 = reinterpret_cast<const stbi_uc*>(data.data());
    const int length = static_cast<int>(data.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(in8, length, &w, &h, &channels)) {
        return std::unexpected(Problem{Failure::kUndecodable, "unreadable picture header"});
    }
    // Grey or colour with alpha comes as RGBA, everything else as RGB; always
    // 8 bits per sample (stb_image narrows 16-bit PNGs when asked this way).
    const int want = channels == 2 || channels == 4 ? 4 : 3;
    std::unique_ptr<stbi_uc, StbFree> pixels(
        stbi_load_from_memory(in8, length, &w, &h, &channels, want));
    if (!pixels) return std::unexpected(Problem{Failure::kUndecodable, "damaged picture"});

    if (want == 4) return OverWhite(pixels.get(), w, h, std::size_t(w) * 4);
    Image out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    std::copy_n(pixels.get(), out.rgb.size(), out.rgb.begin());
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
