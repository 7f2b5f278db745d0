#pragma once

// What the containers of camera pictures tell before anything is decoded:
// the size of a HEIF or AVIF photo's primary image, of a WebP picture, and
// where a camera's raw file keeps its JPEG previews. Every length and offset
// is checked against the data; a damaged structure tells nothing.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace thumb {

// Width and height of the primary image of a HEIF or AVIF file, from the
// "ispe" property of its "meta" box (before any rotation), as far as `head`
// holds the file.
std::optional<std::pair<int, int>> HeifDimensions(std::string_view head);

// Width and height of a WebP picture (its canvas, for an extended one).
std::optional<std::pair<int, int>> WebpDimensions(std::string_view head);

// A stretch of a file.
struct Stretch {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The JPEGs a camera's raw file (a TIFF structure: DNG, CR2, NEF, ARW)
// names in its image directories and their sub-directories, largest first,
// each within `fileSize`. Only the directories count, so `head` needs to hold
// them but not the pictures; some of the stretches may turn out to be the
// raw data itself (lossless JPEG) rather than a preview.
std::vector<Stretch> RawJpegs(std::string_view head, std::uint64_t fileSize);

}  // namespace thumb
