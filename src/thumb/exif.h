#pragma once

// The one piece of EXIF a thumbnail needs: which way up the camera was held.
// Read from the file itself on every platform, since not every platform codec
// exposes it.

#include <string_view>

namespace thumb {

// The orientation tag (0x0112) of a JPEG's EXIF block: 1 to 8, or 1 when the
// file has no EXIF block, no tag, or a damaged one. Only the markers before
// the image data are looked at; every offset is checked against the data.
int ExifOrientation(std::string_view jpeg);

}  // namespace thumb
