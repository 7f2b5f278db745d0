/*
 * Reads image sizes and preview locations straight out of container bytes, without decoding.
 * HeifDimensions walks ISO base media boxes with forEachBox three times: the top level to find
 * "meta", then inside it for the primary item ("pitm") and the property boxes under "iprp", and
 * then the "ipco" list, where indices from every "ipma" pick the "ispe" that belongs to the
 * primary item. WebpDimensions reads fixed offsets of the first RIFF chunk. RawJpegs walks TIFF
 * image directories from a stack of offsets, gathering JPEG stretches, then filters them against
 * the file size and sorts them.
 */
#include "thumb/containers.h"

#include <algorithm>

#include "thumb/byte_order.h"

namespace thumb {
namespace {

// Calls `visit(type, body)` for each box of an ISO base media structure in
// `data` until it returns true. A box that runs past the data (the media
// data after the metadata, when only the head was read) ends the walk.
template <typename Visit>
void forEachBox(std::string_view data, Visit visit) {
    std::size_t pos = 0;
    // The subtraction cannot underflow: pos only grows by a size already checked against what
    // remains.
    while (data.size() - pos >= 8) {
        std::uint64_t size = BigEndian(data, pos, 4);
        std::size_t header = 8;
        // A size of 1 means a 64-bit size follows the type, making a 16-byte header; a size of 0
        // means the box runs to the end of the data.
        if (size == 1) {
            if (data.size() - pos < 16) return;
            size = BigEndian(data, pos + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = data.size() - pos;
        }
        // A size below its own header would never advance or would underflow the body length; one
        // past the rest is the cut-off case.
        if (size < header || size > data.size() - pos) return;
        // Example: a 24-byte "ftyp" box at 0 gives type bytes 4 to 7 and a 16-byte body, and the
        // next box starts at 24.
        if (visit(data.substr(pos + 4, 4), data.substr(pos + header, size - header))) return;
        pos += size;
    }
}

// The body of a full box after its version and flags.
std::string_view fullBody(std::string_view body) { return body.size() < 4 ? "" : body.substr(4); }

// The property indices (from 1) that an "ipma" box gives item `item`.
void propertiesOf(std::string_view ipma, std::uint32_t item, std::vector<std::uint32_t>& out) {
    // `ipma` is the box body, so byte 0 is its version and bit 0 of byte 3 selects two-byte
    // associations; the entry count follows at 4.
    if (ipma.size() < 8) return;
    const int version = static_cast<std::uint8_t>(ipma[0]);
    const bool wide = ipma[3] & 1;
    const std::uint64_t entries = BigEndian(ipma, 4, 4);
    std::size_t pos = 8;
    const std::size_t idBytes = version < 1 ? 2 : 4;
    for (std::uint64_t e = 0; e < entries; ++e) {
        if (ipma.size() - pos < idBytes + 1) return;
        const auto id = static_cast<std::uint32_t>(BigEndian(ipma, pos, static_cast<int>(idBytes)));
        // Each entry is an item id (2 bytes in version 0, else 4), a count byte, then that many
        // associations; entries for other items are still read through to advance pos.
        const std::size_t count = static_cast<std::uint8_t>(ipma[pos + idBytes]);
        pos += idBytes + 1;
        const std::size_t each = wide ? 2 : 1;
        // Dividing rather than multiplying keeps count times each from overflowing; an entry that
        // runs past the body ends the parse, keeping what was already found.
        if ((ipma.size() - pos) / each < count) return;
        for (std::size_t i = 0; i < count; ++i, pos += each) {
            const auto v = static_cast<std::uint32_t>(BigEndian(ipma, pos, static_cast<int>(each)));
            // The top bit of each association is masked off, leaving the index: 0x83 in a one-byte
            // entry gives property 3.
            if (id == item) out.push_back(v & (wide ? 0x7FFF : 0x7F));
        }
    }
}

}  // namespace

std::optional<std::pair<int, int>> HeifDimensions(std::string_view head) {
    std::string_view meta;
    forEachBox(head, [&](std::string_view type, std::string_view body) {
        // A meta too short for its version and flags stays empty, so the walk goes on to a later
        // meta box.
        if (type == "meta") meta = fullBody(body);
        return !meta.empty();
    });
    std::optional<std::uint32_t> primary;
    std::string_view ipco;
    std::vector<std::string_view> ipmas;
    forEachBox(meta, [&](std::string_view type, std::string_view body) {
        if (type == "pitm" && body.size() >= 6) {
            // The id width follows pitm's own version: 2 bytes after version and flags in version
            // 0, otherwise 4, or 0 when the body is too short for that.
            primary = static_cast<std::uint32_t>(body[0] == 0       ? BigEndian(body, 4, 2)
                                                 : body.size() >= 8 ? BigEndian(body, 4, 4)
                                                                    : 0);
        } else if (type == "iprp") {
            forEachBox(body, [&](std::string_view inner, std::string_view content) {
                if (inner == "ipco") ipco = content;
                if (inner == "ipma") ipmas.push_back(content);
                return false;
            });
        }
        return false;
    });
    // No pitm, which includes no meta at all, means no size.
    if (!primary) return std::nullopt;
    std::vector<std::uint32_t> wanted;
    for (std::string_view ipma : ipmas) propertiesOf(ipma, *primary, wanted);
    std::optional<std::pair<int, int>> size;
    std::uint32_t index = 0;
    forEachBox(ipco, [&](std::string_view type, std::string_view body) {
        // Properties are numbered from 1 in ipco's box order, counting every box and not only
        // "ispe" ones.
        ++index;
        if (type != "ispe" || std::ranges::find(wanted, index) == wanted.end()) return false;
        body = fullBody(body);
        // The first associated "ispe" decides: a short one ends the walk with no size instead of
        // trying another.
        if (body.size() < 8) return true;
        const std::uint64_t w = BigEndian(body, 0, 4), h = BigEndian(body, 4, 4);
        // Zero sizes and sizes beyond int's range are refused, so the casts below keep the value.
        if (w > 0 && h > 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF) {
            size.emplace(static_cast<int>(w), static_cast<int>(h));
        }
        return true;
    });
    return size;
}

std::optional<std::pair<int, int>> WebpDimensions(std::string_view head) {
    // 30 bytes cover the deepest read, the VP8 height at 28 and 29; the first chunk's fourcc is at
    // 12, its size at 16, its data from 20.
    if (head.size() < 30 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WEBP") {
        return std::nullopt;
    }
    const std::string_view chunk = head.substr(12, 4);
    if (chunk == "VP8X") {
        // The canvas, minus one, in 24 bits each.
        return std::pair{static_cast<int>(LittleEndian(head, 24, 3)) + 1,
                         static_cast<int>(LittleEndian(head, 27, 3)) + 1};
    }
    if (chunk == "VP8L") {
        // A signature byte, then 14 bits each of width and height minus one.
        if (static_cast<std::uint8_t>(head[20]) != 0x2F) return std::nullopt;
        // For a 64 by 48 picture the low 14 bits hold 63 and the next 14 hold 47, giving back 64
        // and 48.
        const std::uint32_t bits = LittleEndian(head, 21, 4);
        return std::pair{static_cast<int>(bits & 0x3FFF) + 1,
                         static_cast<int>(bits >> 14 & 0x3FFF) + 1};
    }
    if (chunk == "VP8 ") {
        // A key frame's start code, then 14 bits each (two of scaling).
        if (head.substr(23, 3) != "\x9D\x01\x2A") return std::nullopt;
        // Bytes 20 to 22 are the frame tag; the 0x3FFF mask drops the scaling bits.
        const int w = static_cast<int>(LittleEndian(head, 26, 2) & 0x3FFF);
        const int h = static_cast<int>(LittleEndian(head, 28, 2) & 0x3FFF);
        if (w == 0 || h == 0) return std::nullopt;
        return std::pair{w, h};
    }
    return std::nullopt;
}

std::vector<Stretch> RawJpegs(std::string_view head, std::uint64_t fileSize) {
    // More directories than any camera writes; also ends a loop of them.
    constexpr int kMaxDirectories = 32;
    Tiff t(head);
    std::vector<Stretch> found;
    // Data that does not start as a TIFF header gives no stretches.
    if (!t.ReadOrder()) return found;
    // The first directory's offset sits at byte 4; pending is a stack, so the last offset pushed
    // is visited next.
    std::vector<std::uint32_t> pending{t.U32(4)};
    // Every pop counts, skipped zero offsets included, so a looping chain stops after 32.
    for (int visited = 0; !pending.empty() && visited < kMaxDirectories; ++visited) {
        const std::size_t ifd = pending.back();
        pending.pop_back();
        if (ifd == 0 || !t.Has(ifd, 2)) continue;
        const std::uint32_t count = t.U16(ifd);
        // The 12-byte entries and the 4-byte next-directory offset after them must all lie in
        // head, or the directory is skipped whole.
        if (!t.Has(ifd + 2, std::size_t{count} * 12 + 4)) continue;
        std::uint32_t compression = 0;
        Stretch strip, jpeg;
        bool oneStrip = true;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
            const std::uint32_t tag = t.U16(entry), type = t.U16(entry + 2), n = t.U32(entry + 4);
            // A SHORT or LONG held in the entry itself.
            const std::uint32_t value = type == 3 ? t.U16(entry + 8) : t.U32(entry + 8);
            // TIFF tags: 0x0103 Compression, 0x0111 and 0x0117 strip offsets and byte counts,
            // 0x0201 and 0x0202 JPEG interchange offset and length, 0x014A SubIFDs.
            switch (tag) {
                case 0x0103:
                    compression = value;
                    break;
                case 0x0111:
                    strip.offset = value;
                    // The value read from the entry is the only strip's only when each strip tag
                    // has a count of 1.
                    oneStrip = oneStrip && n == 1;
                    break;
                case 0x0117:
                    strip.length = value;
                    oneStrip = oneStrip && n == 1;
                    break;
                case 0x0201:
                    jpeg.offset = value;
                    break;
                case 0x0202:
                    jpeg.length = value;
                    break;
                case 0x014A:  // sub-directories: one in the entry, more at its offset
                    if (n == 1) {
                        // A single sub-directory's offset is the entry's value itself, read as 32
                        // bits whatever the type.
                        pending.push_back(t.U32(entry + 8));
                    } else if (n <= kMaxDirectories && t.Has(value, std::size_t{n} * 4)) {
                        for (std::uint32_t k = 0; k < n; ++k)
                            pending.push_back(t.U32(value + 4 * k));
                    }
                    break;
                default:
                    break;
            }
        }
        // Pushed after the sub-directories, the next directory is popped before them; an offset of
        // 0 is skipped at the next pop.
        pending.push_back(t.U32(ifd + 2 + std::size_t{count} * 12));
        // Compression 6 and 7 are TIFF's JPEG schemes, so such a directory's single strip is a
        // JPEG stretch.
        if (compression == 6 || compression == 7) {
            if (oneStrip) found.push_back(strip);
        }
        found.push_back(jpeg);
    }
    std::erase_if(found, [&](const Stretch& s) {
        // Written as length > fileSize - offset so the sum cannot overflow; absent interchange
        // tags leave a zero length, dropped here.
        return s.length < 4 || s.offset > fileSize || s.length > fileSize - s.offset;
    });
    // Largest first; equal stretches share a length, and unique drops any repeat left next to its
    // twin.
    std::ranges::sort(found, std::ranges::greater{}, &Stretch::length);
    const auto [first, last] = std::ranges::unique(found, [](const Stretch& a, const Stretch& b) {
        return a.offset == b.offset && a.length == b.length;
    });
    found.erase(first, last);
    return found;
}

}  // namespace thumb
