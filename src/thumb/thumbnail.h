#pragma once

// Making a thumbnail: a picture file in, a small upright JPEG out.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace thumb {

// The long edge a thumbnail gets unless asked otherwise, and the largest one
// that may be asked for.
inline constexpr int kDefaultSize = 256;
inline constexpr int kMaxSize = 1024;

enum class Failure {
    kUndecodable,  // not a picture this program reads, or a damaged one
    kTooLarge,     // a picture (or file) past the limits, refused unread
    kInternal,     // the machinery failed; the file may be fine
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

// A JPEG of `file` (a whole picture file) whose long edge is at most `size`
// (never enlarged), turned upright by its EXIF orientation, transparent parts
// shown over white. JPEG goes through the platform's codec, scaled while it
// decodes; PNG, GIF (first frame) and BMP through the portable decoder.
Outcome<std::string> Make(std::string_view file, int size);

}  // namespace thumb
