/*
 * Renders a Symbol as a 1-bit palette PNG. RenderPNG samples the symbol and its quiet zone to the
 * requested square size, building scanlines that each begin with a filter byte. It deflates the
 * scanlines with zlib's compress2. Then it assembles the signature and the IHDR, PLTE, IDAT and
 * IEND chunks through putChunk, which writes each chunk's length, type, data and CRC.
 */
#include <zlib.h>

#include <algorithm>

#include "qr/qr.h"

namespace qr {
namespace {

// Big-endian, the byte order PNG uses for lengths, sizes and CRCs.
void putU32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void putChunk(std::string& out, const char type[4], std::string_view data) {
    putU32(out, static_cast<std::uint32_t>(data.size()));
    // start marks where the type begins, so the CRC below covers the type and the data but not the
    // length.
    const std::size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    // The CRC covers the chunk type and its data.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start),
                      static_cast<uInt>(out.size() - start));
    putU32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

base::Result<std::string> RenderPNG(const Symbol& symbol, int pixels, int quietZone) {
    pixels = std::max(pixels, 1);
    quietZone = std::max(quietZone, 0);
    const long n = symbol.size + 2L * quietZone;
    const std::size_t rowBytes = (static_cast<std::size_t>(pixels) + 7) / 8;

    // Rows of palette indices, one bit per pixel (1 = black), each after a
    // filter-type byte of 0.
    std::string raw;
    raw.reserve((rowBytes + 1) * static_cast<std::size_t>(pixels));
    std::vector<int> column(static_cast<std::size_t>(pixels));
    for (int x = 0; x < pixels; ++x)
        column[static_cast<std::size_t>(x)] = static_cast<int>(x * n / pixels) - quietZone;
    for (int y = 0; y < pixels; ++y) {
        const int my = static_cast<int>(y * n / pixels) - quietZone;
        const bool rowInside = my >= 0 && my < symbol.size;
        raw.push_back(0);
        std::string row(rowBytes, '\0');
        for (int x = 0; x < pixels; ++x) {
            const int mx = column[static_cast<std::size_t>(x)];
            if (rowInside && mx >= 0 && mx < symbol.size && symbol.Dark(mx, my)) {
                // Pixel x sets bit 7 - x % 8 of byte x / 8. Unused bits at the end of the last
                // byte stay 0.
                row[static_cast<std::size_t>(x) / 8] |= static_cast<char>(0x80 >> (x % 8));
            }
        }
        raw += row;
    }

    // packedSize goes in as the buffer's capacity and comes back as the compressed length, which
    // then trims packed.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    // With a buffer of compressBound's size only a lack of memory makes this fail.
    int rc = compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                       reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                       Z_BEST_COMPRESSION);
    if (rc != Z_OK)
        return base::Fail("compressing png image data failed (zlib error " + std::to_string(rc) +
                          ")");
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putU32(ihdr, static_cast<std::uint32_t>(pixels));
    putU32(ihdr, static_cast<std::uint32_t>(pixels));
    ihdr += std::string("\x01\x03\x00\x00\x00",
                        5);  // depth 1, palette, deflate, no filter set, no interlace
    putChunk(png, "IHDR", ihdr);
    // Palette index 0 is white and 1 is black, matching the bits set for dark modules.
    putChunk(png, "PLTE", std::string("\xff\xff\xff\x00\x00\x00", 6));
    // compress2 writes a zlib-wrapped deflate stream, the form IDAT data takes.
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", "");
    return png;
}

}  // namespace qr
