#pragma once

// Small in-memory pictures and the pixel work a thumbnail needs: fitting,
// scaling down and turning upright.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace thumb {

// 8-bit RGB, rows top to bottom, no padding: width * height * 3 bytes.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Pixels of 8-bit RGBA (rows `stride` bytes apart) laid over white, so that
// dark marks on a transparent ground (logos, diagrams) stay readable.
Image OverWhite(const std::uint8_t* rgba, int width, int height, std::size_t stride);

// The size of `width` x `height` scaled to fit a `limit` x `limit` square,
// aspect kept, never enlarged, at least 1x1.
std::pair<int, int> FitWithin(int width, int height, int limit);

// `src` scaled down to `width` x `height` by area averaging: every source
// pixel counts by the share of it that an output pixel covers, which keeps
// fine detail from aliasing. Also scales up, blockily; callers only shrink.
Image Resize(const Image& src, int width, int height);

// `src` turned upright for EXIF orientation 1 to 8 (2 mirrors, 3 turns
// half way, 6 turns a quarter clockwise, 8 a quarter counter-clockwise, 5
// and 7 transpose). Values outside 1 to 8 leave the picture as it is.
Image Orient(const Image& src, int orientation);

}  // namespace thumb
