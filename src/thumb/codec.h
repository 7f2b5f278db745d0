#pragma once

// The decoders and the encoder behind Make. DecodeJpeg, DecodeWebp and
// DecodeHeif are the platform's codecs (codec_linux.cpp: libjpeg-turbo,
// webp_linux.cpp: libwebp, heif_linux.cpp: libheif; codec_windows.cpp: the
// Windows Imaging Component, with whatever codecs the system has); the rest is
// portable (portable.cpp). Each refuses a
// header larger than kMaxPixels before decoding a pixel. Thread-safe.
//
// Memory: before a picture is decoded, its header tells what decoding it
// costs (the *Bytes functions: the most the decoder and the steps after it
// hold at once, the file itself aside), so that a caller can wait for room or
// refuse. The figures follow what each decoder allocates for the header's
// size and kind, not the file's length: a few hundred bytes of PNG may
// announce gigabytes of pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "thumb/image.h"
#include "thumb/jpeg_header.h"
#include "thumb/thumbnail.h"

namespace thumb {

// The largest picture decoded: 8192x8192 pixels (more than any common
// camera's sensor), in any shape. Bigger headers are refused before a pixel
// is decoded, so a small crafted file cannot make the server allocate
// gigabytes.
inline constexpr std::int64_t kMaxPixels = std::int64_t{8192} * 8192;

// The most scans a JPEG may have. Every common encoder's progression has at
// most about a dozen (libjpeg's default for colour: 10); each further scan is
// one more pass over all the picture's coefficients, so a file that repeats
// its last scan hundreds of times costs tens of seconds of CPU.
inline constexpr int kMaxJpegScans = 32;

// Why a header announcing `width` x `height` must not be decoded (empty or
// too large); nothing when it may.
std::optional<Problem> RefuseSize(std::int64_t width, std::int64_t height);

// The size a JPEG of `width` x `height` comes out of DecodeJpeg when it is
// asked for a long edge of at least `minLongEdge`.
std::pair<int, int> JpegDecodedSize(int width, int height, int minLongEdge);

// What DecodeJpeg holds at most while it decodes `frame` for `minLongEdge`,
// its result included.
std::uint64_t JpegDecodeBytes(const JpegFrame& frame, int minLongEdge);

// Decodes a JPEG, shrunk while decoding where the codec can (by 1/2, 1/4 or
// 1/8, or finer steps) as long as the long edge stays at least `minLongEdge`;
// the stored orientation is kept. Refuses a cut-off file, one with more than
// kMaxJpegScans scans, and one whose decoding would need more than
// `maxBytes`.
Outcome<Image> DecodeJpeg(std::string_view data, int minLongEdge, std::uint64_t maxBytes);

// What DecodePortable holds at most for the picture whose header begins
// `head` (PNG, GIF or BMP), its result included; kUndecodable when the
// header cannot be read, kTooLarge past kMaxPixels.
Outcome<std::uint64_t> PortableDecodeBytes(std::string_view head);

// Width and height from the header of a PNG, GIF or BMP at the start of
// `head`.
std::optional<std::pair<int, int>> PortableDimensions(std::string_view head);

// Decodes a PNG, a GIF's first frame or a BMP, full size, with transparent
// pixels laid over white. The file's structure is checked first, so that a
// cut-off file is refused instead of coming out with blank pixels, and a
// PNG's compressed data never inflates past what its header announces.
Outcome<Image> DecodePortable(std::string_view data);

// What DecodeWebp and DecodeHeif hold at most for a picture of `width` x
// `height`, their result included (the same figure on every platform).
std::uint64_t WebpDecodeBytes(std::int64_t width, std::int64_t height);
std::uint64_t HeifDecodeBytes(std::int64_t width, std::int64_t height);

// Decodes a WebP (the first frame of an animated one), full size, with
// transparent pixels laid over white. Refuses a picture past kMaxPixels or
// one whose decoding would need more than `maxBytes`.
Outcome<Image> DecodeWebp(std::string_view data, std::uint64_t maxBytes);

// Decodes the primary image of a HEIF or AVIF file, full size, turned as its
// container says (rotation, mirroring, cropping), transparent pixels laid
// over white. Refuses a picture past kMaxPixels, one the codec's own limits
// refuse, and one whose decoding would need more than `maxBytes`, before
// decoding it.
Outcome<Image> DecodeHeif(std::string_view data, std::uint64_t maxBytes);

// The quality thumbnails are encoded at: small pictures show no difference
// above it, and the files stay small.
inline constexpr int kThumbnailQuality = 80;

// A baseline JPEG of `image` at `quality` (1 to 100).
Outcome<std::string> EncodeJpeg(const Image& image, int quality);

}  // namespace thumb
