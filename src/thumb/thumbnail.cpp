#include "thumb/thumbnail.h"

#include <algorithm>
#include <tuple>

#include "thumb/codec.h"
#include "thumb/image.h"
#include "thumb/jpeg_header.h"

namespace thumb {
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

Outcome<std::uint64_t> MakeBytes(std::string_view head, int size) {
    auto format = Sniff(head.substr(0, kSniffBytes));
    if (!format) return std::unexpected(Problem{Failure::kUndecodable, "not a picture"});
    std::int64_t w = 0, h = 0;
    std::uint64_t decoding = 0;
    if (*format == Format::kJpeg) {
        auto frame = ReadJpegFrame(head);
        if (!frame)
            return std::unexpected(Problem{Failure::kUndecodable, "unreadable jpeg header"});
        if (auto refused = RefuseSize(frame->width, frame->height)) {
            return std::unexpected(*refused);
        }
        if (JpegScans(head, kMaxJpegScans).scans > kMaxJpegScans) {
            return std::unexpected(Problem{Failure::kUndecodable, "jpeg with too many scans"});
        }
        std::tie(w, h) = JpegDecodedSize(frame->width, frame->height, size);
        decoding = JpegDecodeBytes(*frame, size);
    } else {
        auto bytes = PortableDecodeBytes(head);
        if (!bytes) return std::unexpected(bytes.error());
        decoding = *bytes;
        int iw = 0, ih = 0;
        if (auto dims = PortableDimensions(head)) std::tie(iw, ih) = *dims;
        w = iw, h = ih;
    }
    // Scaling keeps the decoded picture, a row of floats per source row at
    // the output width, and the output; turning and encoding two more of
    // the output's size.
    auto [tw, th] = FitWithin(static_cast<int>(w), static_cast<int>(h), size);
    const auto out = static_cast<std::uint64_t>(tw) * static_cast<std::uint64_t>(th) * 3;
    const std::uint64_t scaling =
        static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 3 +
        static_cast<std::uint64_t>(tw) * 12 * static_cast<std::uint64_t>(h) + 3 * out;
    return std::max(decoding, scaling);
}

Outcome<std::string> Make(std::string_view file, int size, std::uint64_t maxBytes) {
    auto format = Sniff(file.substr(0, kSniffBytes));
    if (!format) return std::unexpected(Problem{Failure::kUndecodable, "not a picture"});
    const bool jpeg = *format == Format::kJpeg;
    // Checked here for every platform: some codecs decode a whole frame
    // before they tell its size, and none counts scans before decoding them.
    auto bytes = MakeBytes(file, size);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes > maxBytes) return std::unexpected(Problem{Failure::kTooLarge, "picture too large"});
    if (jpeg && !JpegScans(file, kMaxJpegScans).ended) {
        return std::unexpected(Problem{Failure::kUndecodable, "jpeg cut short"});
    }
    auto decoded = jpeg ? DecodeJpeg(file, size, maxBytes) : DecodePortable(file);
    if (!decoded) return std::unexpected(decoded.error());
    auto [w, h] = FitWithin(decoded->width, decoded->height, size);
    Image small =
        w == decoded->width && h == decoded->height ? std::move(*decoded) : Resize(*decoded, w, h);
    if (jpeg) small = Orient(small, ExifOrientation(file));
    return EncodeJpeg(small, kThumbnailQuality);
}

}  // namespace thumb
