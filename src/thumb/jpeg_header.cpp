#include "thumb/jpeg_header.h"

#include <cstdint>

namespace thumb {
namespace {

constexpr int kUpright = 1;

// Reads TIFF integers in the byte order the block declares.
class Tiff {
 public:
    explicit Tiff(std::string_view data) : d_(data) {}

    bool ReadOrder() {
        if (d_.size() < 8) return false;
        if (d_.substr(0, 2) == "II") {
            little_ = true;
        } else if (d_.substr(0, 2) != "MM") {
            return false;
        }
        return U16(2) == 42;
    }
    bool Has(std::size_t offset, std::size_t n) const {
        return offset <= d_.size() && n <= d_.size() - offset;
    }
    // The caller checks Has(offset, 2 or 4) first.
    std::uint32_t U16(std::size_t offset) const {
        auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(byte(offset + i)); };
        return little_ ? b(0) | b(1) << 8 : b(0) << 8 | b(1);
    }
    std::uint32_t U32(std::size_t offset) const {
        return little_ ? U16(offset) | U16(offset + 2) << 16 : U16(offset) << 16 | U16(offset + 2);
    }

 private:
    std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(d_[i]); }
    std::string_view d_;
    bool little_ = false;
};

// The orientation in the first image directory of a TIFF block.
int orientationIn(std::string_view tiffData) {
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

int ExifOrientation(std::string_view jpeg) {
    int orientation = kUpright;
    walkSegments(jpeg, [&](std::uint8_t marker, std::string_view body) {
        if (marker != 0xE1 || !body.starts_with(std::string_view("Exif\0\0", 6))) return false;
        orientation = orientationIn(body.substr(6));
        return true;
    });
    return orientation;
}

std::optional<std::pair<int, int>> JpegDimensions(std::string_view jpeg) {
    std::optional<std::pair<int, int>> size;
    walkSegments(jpeg, [&](std::uint8_t marker, std::string_view body) {
        // C4, C8 and CC share the range but are tables, not frames.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame || body.size() < 5) return false;
        auto u16 = [&](std::size_t i) {
            return static_cast<std::uint8_t>(body[i]) << 8 | static_cast<std::uint8_t>(body[i + 1]);
        };
        size.emplace(u16(3), u16(1));
        return true;
    });
    return size;
}

}  // namespace thumb
