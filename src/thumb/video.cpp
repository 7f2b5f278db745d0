/*
 * Recognises video containers by their first bytes and turns the platform's decoded poster frame
 * into a thumbnail JPEG. That JPEG carries the video's length in a comment segment placed directly
 * after the two-byte start marker. MakePoster writes that segment, and PosterSeconds reads it only
 * from that exact offset, so both must agree on the label, the position and the length rule.
 */
#include "thumb/video.h"

#include <array>
#include <charconv>

#include "thumb/codec.h"

namespace thumb {
namespace {

// The length goes into a comment segment right after the JPEG's start: every
// decoder skips it, and the program finds it without parsing the file.
constexpr std::string_view kSecondsLabel = "video-seconds=";

}  // namespace

bool IsVideo(std::string_view head) {
    // Every check below reads within the first 12 bytes, so shorter heads are refused first.
    if (head.size() < kVideoSniffBytes) return false;
    if (head.starts_with("\x1A\x45\xDF\xA3")) return true;  // Matroska, WebM
    if (head.starts_with("RIFF") && head.substr(8, 4) == "AVI ") return true;
    const std::string_view box = head.substr(4, 4);
    if (box == "moov" || box == "mdat" || box == "wide" || box == "free" || box == "pnot") {
        return true;  // QuickTime files that begin without a type box
    }
    if (box != "ftyp") return false;
    // The brands of still pictures stored in the same boxes.
    static constexpr std::array<std::string_view, 10> kStill = {
        "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"};
    // Only the major brand is compared: an ftyp with any other brand, unknown ones included,
    // counts as video.
    const std::string_view brand = head.substr(8, 4);
    for (std::string_view still : kStill) {
        if (brand == still) return false;
    }
    return true;
}

Outcome<std::string> MakePoster(const VideoInput& in, int size, const Reserve& reserve) {
    auto frame = DecodePoster(in, size, reserve);
    if (!frame) return std::unexpected(frame.error());
    Image& image = frame->image;
    auto [w, h] = FitWithin(image.width, image.height, size);
    if (w != image.width || h != image.height) image = Resize(image, w, h);
    if (frame->orientation != 1) image = Orient(image, frame->orientation);
    auto jpeg = EncodeJpeg(image, kThumbnailQuality);
    if (!jpeg || !frame->seconds) return jpeg;
    char digits[32];
    auto end =
        std::to_chars(digits, digits + sizeof digits, *frame->seconds, std::chars_format::fixed, 3)
            .ptr;
    const std::string text = std::string(kSecondsLabel) + std::string(digits, end);
    // The segment length counts its own two bytes: "video-seconds=12.345" is 20 bytes, so the
    // length is 22, stored high byte first as 0x00 0x16.
    const std::size_t length = text.size() + 2;
    std::string segment = {'\xFF', '\xFE', static_cast<char>(length >> 8),
                           static_cast<char>(length & 0xFF)};
    jpeg->insert(2, segment + text);
    return jpeg;
}

std::optional<std::string_view> PosterSeconds(std::string_view jpeg) {
    if (jpeg.size() < 6 || !jpeg.substr(2).starts_with("\xFF\xFE")) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(static_cast<std::uint8_t>(jpeg[4]) << 8 |
                                                        static_cast<std::uint8_t>(jpeg[5]));
    // The counted length starts at byte 4, so the segment ends at 4+length; shorter input is cut
    // inside it and refused.
    if (length < 2 || jpeg.size() < 4 + length) return std::nullopt;
    std::string_view text = jpeg.substr(6, length - 2);
    if (!text.starts_with(kSecondsLabel)) return std::nullopt;
    text.remove_prefix(kSecondsLabel.size());
    double seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The number must fill the rest of the text, and !(seconds >= 0) refuses negatives and NaN.
    if (ec != std::errc() || end != text.data() + text.size() || !(seconds >= 0)) {
        return std::nullopt;
    }
    // The view is returned rather than the parsed double, so callers get the digits exactly as
    // written.
    return text;
}

}  // namespace thumb
