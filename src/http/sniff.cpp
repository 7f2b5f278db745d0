#include "http/sniff.h"

#include <array>
#include <cstdint>

#include "http/mime.h"

namespace http {
namespace {

constexpr bool isWhitespace(unsigned char c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

std::string_view skipWhitespace(std::string_view data) {
    std::size_t i = 0;
    while (i < data.size() && isWhitespace(static_cast<unsigned char>(data[i]))) ++i;
    return data.substr(i);
}

// An HTML tag name compared without regard to ASCII case and followed by a
// space or ">", so that "<a" does not match "<abbr" or plain text like "<and".
bool matchesHtmlTag(std::string_view data, std::string_view tag) {
    if (data.size() < tag.size() + 1) return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != static_cast<unsigned char>(tag[i])) return false;
    }
    char end = data[tag.size()];
    return end == ' ' || end == '>';
}

// A byte pattern where a 0x00 byte of `mask` lets any byte through, and what
// it announces: a type of the table of file types, named by its extension
// (".png"), or a type of the sniffing standard's own where the two name it
// differently.
struct Masked {
    std::string_view pattern;
    std::string_view mask;  // empty: every byte must match
    std::string_view type;  // ".ext" or a media type
};

std::string_view typeOf(std::string_view type) {
    return type.starts_with('.') ? TypeByExtension(type) : type;
}

bool matches(std::string_view data, const Masked& m) {
    if (data.size() < m.pattern.size()) return false;
    for (std::size_t i = 0; i < m.pattern.size(); ++i) {
        unsigned char mask = m.mask.empty() ? 0xFF : static_cast<unsigned char>(m.mask[i]);
        if ((static_cast<unsigned char>(data[i]) & mask) !=
            static_cast<unsigned char>(m.pattern[i])) {
            return false;
        }
    }
    return true;
}

using namespace std::string_view_literals;

constexpr auto kHtmlTags = std::to_array<std::string_view>({
    "<!DOCTYPE HTML",
    "<HTML",
    "<HEAD",
    "<SCRIPT",
    "<IFRAME",
    "<H1",
    "<DIV",
    "<FONT",
    "<TABLE",
    "<A",
    "<STYLE",
    "<TITLE",
    "<B",
    "<BODY",
    "<BR",
    "<P",
    "<!--",
});

// Signatures tried in order after the markup checks: documents, byte-order
// marks, images, audio and video, fonts, archives.
const auto kSignatures = std::to_array<Masked>({
    {"%PDF-"sv, {}, ".pdf"},
    {"%!PS-Adobe-"sv, {}, ".ps"},
    {"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, ".bmp"},
    {"GIF87a"sv, {}, ".gif"},
    {"GIF89a"sv, {}, ".gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     ".webp"},
    {"\x89PNG\r\n\x1A\n"sv, {}, ".png"},
    {"\xFF\xD8\xFF"sv, {}, ".jpg"},
    {".snd"sv, {}, "audio/basic"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, {}, ".mp3"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
    {std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP", 36),
     std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                      "\xFF\xFF",
                      36),
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO"sv, {}, "font/otf"},
    {"ttcf"sv, {}, "font/collection"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, ".zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     {},
     ".wasm"},
});

std::uint32_t bigEndian32(std::string_view d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[3]));
}

// The "ftyp" box that begins an ISO base media file, or nothing.
std::string_view ftypBox(std::string_view d) {
    if (d.size() < 12) return {};
    std::uint32_t boxSize = bigEndian32(d);
    if (d.size() < boxSize || boxSize % 4 != 0) return {};
    if (d.substr(4, 4) != "ftyp") return {};
    return d.substr(0, boxSize);
}

// A still picture in an ISO base media file, by its major brand: a HEIF
// image ("mif1", or one of the HEVC brands) or an AVIF one.
std::string_view heifType(std::string_view d) {
    const std::string_view box = ftypBox(d);
    if (box.empty()) return {};
    const std::string_view brand = box.substr(8, 4);
    if (brand == "avif") return TypeByExtension(".avif");
    if (brand == "heic" || brand == "heix") return TypeByExtension(".heic");
    if (brand == "mif1") return TypeByExtension(".heif");
    return {};
}

// An ISO base media file whose first box is "ftyp" naming an "mp4" brand,
// either as the major brand or among the compatible brands.
bool isMp4(std::string_view d) {
    d = ftypBox(d);
    if (d.empty()) return false;
    const std::size_t boxSize = d.size();
    if (d.substr(8, 3) == "mp4") return true;
    for (std::size_t i = 16; i + 3 <= boxSize; i += 4) {
        if (d.substr(i, 3) == "mp4") return true;
    }
    return false;
}

// An EBML header (1A 45 DF A3) whose DocType element (42 82) says "webm".
bool isWebm(std::string_view d) {
    if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
    for (std::size_t i = 4; i + 1 < d.size() && i < 38; ++i) {
        if (d[i] != '\x42' || d[i + 1] != '\x82') continue;
        std::size_t at = i + 2;
        if (at >= d.size()) break;
        // The element's size is a variable-length integer whose length is
        // given by the leading zero bits of its first byte.
        unsigned char first = static_cast<unsigned char>(d[at]);
        std::size_t sizeLength = 1;
        for (unsigned mask = 0x80; sizeLength < 8 && !(first & mask); mask >>= 1) ++sizeLength;
        at += sizeLength;
        if (at + 4 > d.size()) break;
        if (d.substr(at, 4) == "webm") return true;
    }
    return false;
}

bool isBinaryByte(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string DetectContentType(std::string_view data) {
    data = data.substr(0, kSniffLength);

    std::string_view markup = skipWhitespace(data);
    for (std::string_view tag : kHtmlTags) {
        if (matchesHtmlTag(markup, tag)) return "text/html; charset=utf-8";
    }
    if (markup.starts_with("<?xml")) return "text/xml; charset=utf-8";

    for (const Masked& sig : kSignatures) {
        if (matches(data, sig)) return std::string(typeOf(sig.type));
    }
    if (auto still = heifType(data); !still.empty()) return std::string(still);
    if (isMp4(data)) return "video/mp4";
    if (isWebm(data)) return "video/webm";

    for (char c : data) {
        if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

}  // namespace http
