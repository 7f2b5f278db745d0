#include "thumb/jpeg_header.h"

#include <cstdint>

#include "thumb/byte_order.h"

namespace thumb {
namespace {

constexpr int kUpright = 1;

}  // namespace

// Calls `visit(marker, body)` for each marker segment before the image data,
// until it returns true; every length is checked against the data.
template <typename Visit>
void walkSegments(std::string_view jpeg, Visit visit) {
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
    if (jpeg.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (at(pos) != 0xFF) return;
        const std::uint8_t marker = at(pos + 1);
        if (marker == 0xFF) {  // fill byte before a marker
            ++pos;
            continue;
        }
        // Start of scan or end of image: the header is behind us.
        if (marker == 0xDA || marker == 0xD9) return;
        const std::size_t length = std::size_t{at(pos + 2)} << 8 | at(pos + 3);
        if (length < 2 || pos + 2 + length > jpeg.size()) return;
        if (visit(marker, jpeg.substr(pos + 4, length - 2))) return;
        pos += 2 + length;
    }
}

int TiffOrientation(std::string_view tiffData) {
    Tiff t(tiffData);
    if (!t.ReadOrder()) return kUpright;
    const std::size_t ifd = t.U32(4);
    if (!t.Has(ifd, 2)) return kUpright;
    const std::uint32_t count = t.U16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
        if (!t.Has(entry, 12)) return kUpright;
        // Tag 0x0112, type SHORT (3), one value, held in the entry itself.
        if (t.U16(entry) != 0x0112) continue;
        if (t.U16(entry + 2) != 3 || t.U32(entry + 4) != 1) return kUpright;
        const std::uint32_t v = t.U16(entry + 8);
        return v >= 1 && v <= 8 ? static_cast<int>(v) : kUpright;
    }
    return kUpright;
}

int ExifOrientation(std::string_view jpeg) {
    int orientation = kUpright;
    walkSegments(jpeg, [&](std::uint8_t marker, std::string_view body) {
        if (marker != 0xE1 || !body.starts_with(std::string_view("Exif\0\0", 6))) return false;
        orientation = TiffOrientation(body.substr(6));
        return true;
    });
    return orientation;
}

std::optional<JpegFrame> ReadJpegFrame(std::string_view jpeg) {
    std::optional<JpegFrame> frame;
    walkSegments(jpeg, [&](std::uint8_t marker, std::string_view body) {
        // C4, C8 and CC share the range but are tables, not frames.
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!isFrame) return false;
        auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(body[i]); };
        if (body.size() < 6) return true;
        const std::size_t count = at(5);
        if (body.size() < 6 + 3 * count) return true;
        JpegFrame f;
        f.height = at(1) << 8 | at(2);
        f.width = at(3) << 8 | at(4);
        f.progressive = (marker & 3) == 2;
        f.lossless = (marker & 3) == 3;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t factors = at(6 + 3 * i + 1);
            f.sampling.emplace_back(factors >> 4, factors & 15);
        }
        frame = std::move(f);
        return true;
    });
    return frame;
}

std::optional<std::pair<int, int>> JpegDimensions(std::string_view jpeg) {
    auto frame = ReadJpegFrame(jpeg);
    if (!frame) return std::nullopt;
    return std::pair{frame->width, frame->height};
}

JpegScanCount JpegScans(std::string_view jpeg, int stopAfter) {
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
    JpegScanCount count;
    std::size_t pos = 2;
    while (count.scans <= stopAfter) {
        // The next marker: entropy-coded data holds 0xFF only as FF 00 (a
        // data byte) or FF D0 to FF D7 (restart markers), so no scan can be
        // missed or counted twice.
        const std::size_t ff = jpeg.find('\xFF', pos);
        if (ff == std::string_view::npos) break;
        std::size_t m = ff + 1;
        while (m < jpeg.size() && at(m) == 0xFF) ++m;
        if (m >= jpeg.size()) break;
        const std::uint8_t marker = at(m);
        pos = m + 1;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        if (marker == 0xD9) {
            count.ended = true;
            break;
        }
        if (pos + 2 > jpeg.size()) break;
        if (marker == 0xDA) ++count.scans;
        // Every other marker starts a segment with its length.
        pos += std::size_t{at(pos)} << 8 | at(pos + 1);
    }
    return count;
}

}  // namespace thumb
