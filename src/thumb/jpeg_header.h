#pragma once

// What the markers before a JPEG's image data tell a thumbnail: its size and
// which way up the camera was held. Read from the file itself on every
// platform, since not every platform codec tells either before decoding.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace thumb {

// The orientation tag (0x0112) of a JPEG's EXIF block: 1 to 8, or 1 when the
// file has no EXIF block, no tag, or a damaged one. Only the markers before
// the image data are looked at; every offset is checked against the data.
int ExifOrientation(std::string_view jpeg);

// The orientation tag of the first image directory of a TIFF structure (an
// EXIF block, a camera's raw file): 1 to 8, or 1 when there is none.
int TiffOrientation(std::string_view tiff);

// What a JPEG's frame header (SOF0 to SOF15) tells before any pixel is
// decoded: enough to know what decoding it will cost.
struct JpegFrame {
    int width = 0;
    int height = 0;
    bool progressive = false;  // SOF2, SOF6, SOF10, SOF14
    // Horizontal and vertical sampling factor of each component.
    std::vector<std::pair<int, int>> sampling;
    bool lossless = false;  // SOF3, SOF7, SOF11, SOF15: a raw file's sensor data
};

// The frame header before the image data; nothing when there is none.
std::optional<JpegFrame> ReadJpegFrame(std::string_view jpeg);

// Width and height from a JPEG's frame header; nothing when there is none
// before the image data.
std::optional<std::pair<int, int>> JpegDimensions(std::string_view jpeg);

// How many scans (start-of-scan markers) the file holds, counting no further
// than `stopAfter` + 1, and whether its end-of-image marker follows: one pass
// over the bytes, no decoding. A progressive JPEG can repeat a scan any
// number of times, and each one costs a pass over every coefficient of the
// picture; a file cut short would decode with its missing part blank.
struct JpegScanCount {
    int scans = 0;
    bool ended = false;  // the end-of-image marker was reached
};
JpegScanCount JpegScans(std::string_view jpeg, int stopAfter);

}  // namespace thumb
