#include "thumb/thumbnail.h"

#include "thumb/codec.h"
#include "thumb/image.h"
#include "thumb/jpeg_header.h"

namespace thumb {
namespace {

// Small pictures show no difference above this; the files stay small.
constexpr int kQuality = 80;

}  // namespace

std::optional<Problem> RefuseSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return Problem{Failure::kUndecodable, "picture without pixels"};
    if (width > kMaxPixels / height) return Problem{Failure::kTooLarge, "picture too large"};
    return std::nullopt;
}

std::optional<Format> Sniff(std::string_view head) {
    if (head.starts_with("\xFF\xD8\xFF")) return Format::kJpeg;
    if (head.starts_with("\x89PNG\r\n\x1A\n")) return Format::kPng;
    if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return Format::kGif;
    if (head.starts_with("BM")) return Format::kBmp;
    return std::nullopt;
}

Outcome<std::string> Make(std::string_view file, int size) {
    auto format = Sniff(file.substr(0, kSniffBytes));
    if (!format) return std::unexpected(Problem{Failure::kUndecodable, "not a picture"});
    const bool jpeg = *format == Format::kJpeg;
    // Checked here for every platform: some codecs decode a whole frame
    // before they tell its size.
    if (auto dims = jpeg ? JpegDimensions(file) : std::nullopt) {
        if (auto refused = RefuseSize(dims->first, dims->second)) return std::unexpected(*refused);
    }
    auto decoded = jpeg ? DecodeJpeg(file, size) : DecodePortable(file);
    if (!decoded) return std::unexpected(decoded.error());
    auto [w, h] = FitWithin(decoded->width, decoded->height, size);
    Image small =
        w == decoded->width && h == decoded->height ? std::move(*decoded) : Resize(*decoded, w, h);
    if (jpeg) small = Orient(small, ExifOrientation(file));
    return EncodeJpeg(small, kQuality);
}

}  // namespace thumb
