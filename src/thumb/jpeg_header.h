#pragma once

// What the markers before a JPEG's image data tell a thumbnail: its size and
// which way up the camera was held. Read from the file itself on every
// platform, since not every platform codec tells either before decoding.

#include <optional>
#include <string_view>
#include <utility>

namespace thumb {

// The orientation tag (0x0112) of a JPEG's EXIF block: 1 to 8, or 1 when the
// file has no EXIF block, no tag, or a damaged one. Only the markers before
// the image data are looked at; every offset is checked against the data.
int ExifOrientation(std::string_view jpeg);

// Width and height from a JPEG's frame header (SOF0 to SOF15); nothing when
// there is none before the image data.
std::optional<std::pair<int, int>> JpegDimensions(std::string_view jpeg);

}  // namespace thumb
