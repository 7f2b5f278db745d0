#pragma once

// Making a thumbnail: a picture file in, a small upright JPEG out.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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

// The formats made into thumbnails: every picture format of the table of file
// types that has thumbnails (base/filetypes.inc). kHeif is HEIF and AVIF;
// kRaw a camera's raw file (a TIFF structure), of which the JPEG preview it
// embeds is used.
enum class Format { kJpeg, kPng, kGif, kBmp, kWebp, kHeif, kRaw };

// How many leading bytes Sniff needs.
inline constexpr std::size_t kSniffBytes = 12;

// The picture format a file's first bytes announce, if one this program reads.
std::optional<Format> Sniff(std::string_view head);

// Where the picture a thumbnail is made of lies in a file, and which way up
// it is shown.
struct Part {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int orientation = 0;  // EXIF's 1 to 8; 0: the picture's own
};

// Up to `n` bytes of the file at `offset` (fewer at its end).
using ReadSpan = std::function<Outcome<std::string>(std::uint64_t offset, std::size_t n)>;

// The part of a file of `fileSize` bytes, whose first bytes are `head`, that
// a thumbnail shows: the whole file; for a camera's raw file the largest JPEG
// preview it embeds (read through `read` to tell previews from the sensor
// data), turned as the raw file says. kUndecodable when there is none.
Outcome<Part> Locate(std::string_view head, std::uint64_t fileSize, const ReadSpan& read);

// The memory Make needs at most besides the file itself, from the picture's
// header at the start of `head` (the whole file or its beginning): decoding,
// scaling and encoding. kTooLarge for a picture past the pixel limit;
// kUndecodable when `head` holds no header this program reads, or a JPEG
// with more scans than any encoder writes (counted as far as `head` goes).
Outcome<std::uint64_t> MakeBytes(std::string_view head, int size);

// A JPEG of `file` (a whole picture file, or the part Locate found) whose
// long edge is at most `size` (never enlarged), turned upright by
// `orientation` or else its own (a JPEG's EXIF orientation, a HEIF's
// rotation and mirroring), transparent parts shown over white. JPEG goes
// through the platform's codec, scaled while it decodes; WebP, HEIF and AVIF
// through the platform's codecs (codec.h); PNG, GIF (first frame) and BMP
// through the portable decoder; a raw file through its preview. Refused
// (kTooLarge) when it would need more than `maxBytes` (MakeBytes).
Outcome<std::string> Make(std::string_view file, int size, std::uint64_t maxBytes,
                          int orientation = 0);

}  // namespace thumb
