#pragma once

// Making a thumbnail: a picture file in, a small upright JPEG out.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace thumb {

// The long edge a thumbnail gets unless asked otherwise, and the largest one
// that may be asked for: the viewer asks for a picture as large as the screen's
// long side in device pixels.
inline constexpr int kDefaultSize = 256;
inline constexpr int kMaxSize = 4096;

enum class Failure {
    kUndecodable,  // not a picture this program reads, or a damaged one
    kTooLarge,     // a picture (or file) past the limits, refused unread
    kInternal,     // the machinery failed; the file may be fine
    kBusy,         // no room to make it now; it may work later
    kGone,         // the one who asked has gone, so it was not made
};

struct Problem {
    Failure failure;
    std::string message;  // lower case, for people
};

template <typename T>
using Outcome = std::expected<T, Problem>;

enum class Format { kJpeg, kPng, kGif, kBmp };

// How many leading bytes Sniff needs.
inline constexpr std::size_t kSniffBytes = 8;

// The picture format a file's first bytes announce, if one this program reads.
std::optional<Format> Sniff(std::string_view head);

// The memory Make needs at most besides the file itself, from the picture's
// header at the start of `head` (the whole file or its beginning): decoding,
// scaling and encoding. kTooLarge for a picture past the pixel limit;
// kUndecodable when `head` holds no header this program reads, or a JPEG
// with more scans than any encoder writes (counted as far as `head` goes).
Outcome<std::uint64_t> MakeBytes(std::string_view head, int size);

// A JPEG of `file` (a whole picture file) whose long edge is at most `size`
// (never enlarged), turned upright by its EXIF orientation, transparent parts
// shown over white. JPEG goes through the platform's codec, scaled while it
// decodes; PNG, GIF (first frame) and BMP through the portable decoder.
// Refused (kTooLarge) when it would need more than `maxBytes` (MakeBytes).
Outcome<std::string> Make(std::string_view file, int size, std::uint64_t maxBytes);

}  // namespace thumb
