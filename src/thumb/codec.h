#pragma once

// The decoders and the encoder behind Make. DecodeJpeg is the platform's
// codec (codec_linux.cpp: libjpeg-turbo; codec_windows.cpp: the Windows
// Imaging Component); the rest is portable (portable.cpp). Each refuses a
// header larger than kMaxPixels before decoding a pixel. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "thumb/image.h"
#include "thumb/thumbnail.h"

namespace thumb {

// The largest picture decoded: 8192x8192 pixels (more than any common
// camera's sensor), in any shape. Bigger headers are refused before a pixel
// is decoded, so a small crafted file cannot make the server allocate
// gigabytes.
inline constexpr std::int64_t kMaxPixels = std::int64_t{8192} * 8192;

// Why a header announcing `width` x `height` must not be decoded (empty or
// too large); nothing when it may.
std::optional<Problem> RefuseSize(std::int64_t width, std::int64_t height);

// Decodes a JPEG, shrunk while decoding where the codec can (by 1/2, 1/4 or
// 1/8) as long as the long edge stays at least `minLongEdge`; the stored
// orientation is kept.
Outcome<Image> DecodeJpeg(std::string_view data, int minLongEdge);

// Decodes a PNG, a GIF's first frame or a BMP, full size, with transparent
// pixels laid over white.
Outcome<Image> DecodePortable(std::string_view data);

// A baseline JPEG of `image` at `quality` (1 to 100).
Outcome<std::string> EncodeJpeg(const Image& image, int quality);

}  // namespace thumb
