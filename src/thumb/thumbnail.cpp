#include "thumb/thumbnail.h"

#include <algorithm>
#include <tuple>

#include "thumb/codec.h"
#include "thumb/containers.h"
#include "thumb/image.h"
#include "thumb/jpeg_header.h"

namespace thumb {
namespace {

// How much of a raw file's embedded JPEG is read to tell a preview (with a
// frame header that a decoder reads) from lossless sensor data.
constexpr std::size_t kPreviewHeadBytes = 64 << 10;

// The major brands of an ISO base media file that hold a still picture:
// HEIF (HEVC-coded or any codec) and AVIF.
bool heifBrand(std::string_view brand) {
    return brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" ||
           brand == "mif1" || brand == "avif";
}

// A whole file read as a ReadSpan.
ReadSpan readerOf(std::string_view file) {
    return [file](std::uint64_t offset, std::size_t n) -> Outcome<std::string> {
        if (offset >= file.size()) return std::string();
        return std::string(file.substr(static_cast<std::size_t>(offset), n));
    };
}

std::unexpected<Problem> undecodable(std::string message) {
    return std::unexpected(Problem{Failure::kUndecodable, std::move(message)});
}

// The size a container's header tells, refused when empty or past the pixel
// limit.
Outcome<std::pair<std::int64_t, std::int64_t>> checkedSize(std::optional<std::pair<int, int>> dims,
                                                           std::string_view what) {
    if (!dims) return undecodable("unreadable " + std::string(what) + " header");
    if (auto refused = RefuseSize(dims->first, dims->second)) return std::unexpected(*refused);
    return std::pair<std::int64_t, std::int64_t>{dims->first, dims->second};
}

Outcome<Image> decode(Format format, std::string_view file, int size, std::uint64_t maxBytes) {
    switch (format) {
        case Format::kJpeg:
            return DecodeJpeg(file, size, maxBytes);
        case Format::kWebp:
            return DecodeWebp(file, maxBytes);
        case Format::kHeif:
            return DecodeHeif(file, maxBytes);
        case Format::kPng:
        case Format::kGif:
        case Format::kBmp:
            return DecodePortable(file);
        case Format::kRaw:  // Make goes to the preview first
            break;
    }
    return undecodable("not a picture");
}

}  // namespace

std::optional<Problem> RefuseSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return Problem{Failure::kUndecodable, "picture without pixels"};
    if (width > kMaxPixels / height) return Problem{Failure::kTooLarge, "picture too large"};
    return std::nullopt;
}

std::uint64_t WebpDecodeBytes(std::int64_t width, std::int64_t height) {
    // The decoder's picture of 32-bit pixels (a lossless one keeps one more
    // while it decodes), then ours of 24-bit ones.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 11 + (1 << 20);
}

std::uint64_t HeifDecodeBytes(std::int64_t width, std::int64_t height) {
    // The codec's frame and the library's copy of its planes (8-bit, up to
    // 4:4:4: 3 bytes a pixel each), the converted RGBA picture, ours of RGB;
    // then the codec's context and the tiles of a grid being put together.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 13 + (16 << 20);
}

std::optional<Format> Sniff(std::string_view head) {
    if (head.starts_with("\xFF\xD8\xFF")) return Format::kJpeg;
    if (head.starts_with("\x89PNG\r\n\x1A\n")) return Format::kPng;
    if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return Format::kGif;
    if (head.starts_with("BM")) return Format::kBmp;
    if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") {
        return Format::kWebp;
    }
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp" && heifBrand(head.substr(8, 4))) {
        return Format::kHeif;
    }
    if (head.starts_with(std::string_view("II*\0", 4)) ||
        head.starts_with(std::string_view("MM\0*", 4))) {
        return Format::kRaw;
    }
    return std::nullopt;
}

Outcome<Part> Locate(std::string_view head, std::uint64_t fileSize, const ReadSpan& read) {
    if (Sniff(head.substr(0, kSniffBytes)) != Format::kRaw) return Part{0, fileSize, 0};
    for (const Stretch& s : RawJpegs(head, fileSize)) {
        auto start =
            read(s.offset,
                 static_cast<std::size_t>(std::min<std::uint64_t>(s.length, kPreviewHeadBytes)));
        if (!start) return std::unexpected(start.error());
        if (Sniff(start->substr(0, kSniffBytes)) != Format::kJpeg) continue;
        auto frame = ReadJpegFrame(*start);
        if (!frame || frame->lossless || frame->sampling.size() != 3) continue;
        return Part{s.offset, s.length, TiffOrientation(head)};
    }
    return undecodable("raw file without a preview");
}

Outcome<std::uint64_t> MakeBytes(std::string_view head, int size) {
    auto format = Sniff(head.substr(0, kSniffBytes));
    if (!format) return undecodable("not a picture");
    std::int64_t w = 0, h = 0;
    std::uint64_t decoding = 0;
    switch (*format) {
        case Format::kJpeg: {
            auto frame = ReadJpegFrame(head);
            if (!frame) return undecodable("unreadable jpeg header");
            if (auto refused = RefuseSize(frame->width, frame->height)) {
                return std::unexpected(*refused);
            }
            if (JpegScans(head, kMaxJpegScans).scans > kMaxJpegScans) {
                return undecodable("jpeg with too many scans");
            }
            std::tie(w, h) = JpegDecodedSize(frame->width, frame->height, size);
            decoding = JpegDecodeBytes(*frame, size);
            break;
        }
        case Format::kWebp:
        case Format::kHeif: {
            const bool webp = *format == Format::kWebp;
            auto dims = checkedSize(webp ? WebpDimensions(head) : HeifDimensions(head),
                                    webp ? "webp" : "heif");
            if (!dims) return std::unexpected(dims.error());
            std::tie(w, h) = *dims;
            decoding = webp ? WebpDecodeBytes(w, h) : HeifDecodeBytes(w, h);
            break;
        }
        case Format::kRaw: {
            // The preview, as far as `head` holds it.
            auto part = Locate(head, head.size(), readerOf(head));
            if (!part) return std::unexpected(part.error());
            return MakeBytes(head.substr(part->offset, part->length), size);
        }
        default: {
            auto bytes = PortableDecodeBytes(head);
            if (!bytes) return std::unexpected(bytes.error());
            decoding = *bytes;
            int iw = 0, ih = 0;
            if (auto dims = PortableDimensions(head)) std::tie(iw, ih) = *dims;
            w = iw, h = ih;
        }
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

Outcome<std::string> Make(std::string_view file, int size, std::uint64_t maxBytes,
                          int orientation) {
    auto format = Sniff(file.substr(0, kSniffBytes));
    if (!format) return undecodable("not a picture");
    if (*format == Format::kRaw) {
        auto part = Locate(file, file.size(), readerOf(file));
        if (!part) return std::unexpected(part.error());
        return Make(file.substr(part->offset, part->length), size, maxBytes, part->orientation);
    }
    const bool jpeg = *format == Format::kJpeg;
    // Checked here for every platform: some codecs decode a whole frame
    // before they tell its size, and none counts scans before decoding them.
    auto bytes = MakeBytes(file, size);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes > maxBytes) return std::unexpected(Problem{Failure::kTooLarge, "picture too large"});
    if (jpeg && !JpegScans(file, kMaxJpegScans).ended) return undecodable("jpeg cut short");
    auto decoded = decode(*format, file, size, maxBytes);
    if (!decoded) return std::unexpected(decoded.error());
    auto [w, h] = FitWithin(decoded->width, decoded->height, size);
    Image small =
        w == decoded->width && h == decoded->height ? std::move(*decoded) : Resize(*decoded, w, h);
    if (orientation == 0 && jpeg) orientation = ExifOrientation(file);
    if (orientation > 1) small = Orient(small, orientation);
    return EncodeJpeg(small, kThumbnailQuality);
}

}  // namespace thumb
