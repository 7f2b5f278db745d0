/*
 * Parses an ICO header and image directory with little-endian reads and returns spans into the
 * given bytes rather than copies, so the images are valid only as long as the input is.
 */
#include "winregistry/app_entry.h"

namespace winregistry {

std::vector<IcoImage> IcoImages(std::span<const std::uint8_t> ico) {
    auto u16 = [&](std::size_t at) { return ico[at] | (ico[at + 1] << 8); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) |
               (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    std::vector<IcoImage> images;
    // The header: reserved 0, type 1 (icon), the image count.
    if (ico.size() < 6 || u16(0) != 0 || u16(2) != 1) return images;
    std::size_t count = u16(4);
    // Each directory entry is 16 bytes after the 6-byte header, so nine entries need 150 bytes; a
    // file too short for its count yields no images at all.
    if (ico.size() < 6 + count * 16) return images;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = 6 + i * 16;
        std::uint32_t bytes = u32(entry + 8), offset = u32(entry + 12);
        // The offset is checked first so that size minus offset cannot wrap; an entry whose bytes
        // overrun the file is skipped, and later entries are still read.
        if (offset > ico.size() || bytes > ico.size() - offset) continue;
        // A width byte of 0 stands for 256.
        images.push_back({ico.subspan(offset, bytes), ico[entry] == 0 ? 256 : ico[entry]});
    }
    return images;
}

}  // namespace winregistry
