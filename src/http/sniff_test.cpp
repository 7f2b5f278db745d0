/*
 * Checks DetectContentType against a table of inputs and their expected media types, plus the
 * limit of kSniffLength bytes. Together the rows fix the order of the checks: markup after leading
 * whitespace first, then the fixed signatures, then ISO base media and EBML parsing, and last the
 * binary-byte scan that picks text or octet-stream.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

using namespace std::string_literals;

// Several rows depend on that order. "eot" is 34 bytes of 0x01 followed by "LP". The binary-byte
// scan alone would call it application/octet-stream, but its mask zeroes the first 34 bytes, so
// the signature matches first. "pdf not after space" shows that leading whitespace is skipped for
// markup only.
TEST(DetectContentType, SignatureTable) {
    struct Row {
        // std::string rather than a pointer, so rows built with the s suffix keep the bytes after
        // an embedded NUL, as in "ico" or "wasm".
        std::string name, data, type;
    } rows[] = {
        {"empty", "", "text/plain; charset=utf-8"},
        {"html doctype", "<!DOCTYPE html><p>", "text/html; charset=utf-8"},
        {"html after whitespace", " \r\n\t<HtMl>", "text/html; charset=utf-8"},
        {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"html needs tag end", "<a-b", "text/plain; charset=utf-8"},
        {"html tag prefix", "<bodyguard>", "text/plain; charset=utf-8"},
        {"xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"pdf", "%PDF-1.7\n", "application/pdf"},
        {"pdf not after space", " %PDF-1.7", "text/plain; charset=utf-8"},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        {"utf-16be bom", "\xFE\xFF\x00h", "text/plain; charset=utf-16be"},
        {"utf-16le bom", "\xFF\xFEh\x00", "text/plain; charset=utf-16le"},
        {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
        {"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        {"bmp", "BM\x10\x00", "image/bmp"},
        {"gif", "GIF89a\x01\x00", "image/gif"},
        {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"png", "\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
        {"avi",
         "RIFF\x24\x00\x00\x00"
         "AVI LIST"s,
         "video/avi"},
        {"aiff",
         "FORM\x00\x00\x00\x10"
         "AIFF"s,
         "audio/aiff"},
        {"mp3 id3", "ID3\x04\x00"s, "audio/mpeg"},
        {"ogg", "OggS\x00\x02"s, "application/ogg"},
        {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"mp4 major brand",
         "\x00\x00\x00\x18"
         "ftypmp42\x00\x00\x00\x00isommp42"s,
         "video/mp4"},
        {"mp4 compatible brand",
         "\x00\x00\x00\x18"
         "ftypisom\x00\x00\x02\x00iso2mp41"s,
         "video/mp4"},
        {"heic photo",
         "\x00\x00\x00\x18"
         "ftypheic\x00\x00\x00\x00mif1heic"s,
         "image/heic"},
        {"heif photo",
         "\x00\x00\x00\x18"
         "ftypmif1\x00\x00\x00\x00mif1miaf"s,
         "image/heif"},
        {"avif photo",
         "\x00\x00\x00\x18"
         "ftypavif\x00\x00\x00\x00"
         "avifmif1"s,
         "image/avif"},
        {"ftyp without mp4",
         "\x00\x00\x00\x14"
         "ftypqt  \x00\x00\x00\x00qt  "s,
         "application/octet-stream"},
        {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
        {"matroska", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
        {"ttf", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
        {"otf", "OTTO\x00\x10"s, "font/otf"},
        {"woff2", "wOF2\x00\x01"s, "font/woff2"},
        {"eot", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
        {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        {"rar", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        {"wasm",
         "\x00"
         "asm\x01\x00\x00\x00"s,
         "application/wasm"},
        {"utf-8 text", "h\xC3\xA9llo\r\n\x1B[0m\f", "text/plain; charset=utf-8"},
        {"nul byte", "hello\x00world"s, "application/octet-stream"},
        {"control byte", "abc\x01", "application/octet-stream"},
    };
    // Trace of "webm": DocType 42 82 sits at offset 9, and the size byte 0x84 has its top bit set,
    // so the size is one byte long and "webm" follows at offset 12. "matroska" names another
    // DocType, and its 0x1A byte counts as binary. "mp4 compatible brand" finds "mp41" at offset
    // 20 of its 24-byte box.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DetectContentType(row.data), row.type);
    }
}

// The first string is exactly 512 'a' bytes followed by a NUL. That NUL sits at index 512, so the
// cut to kSniffLength removes it and only text is scanned.
TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
    std::string text(kSniffLength, 'a');
    EXPECT_EQ(DetectContentType(text + '\x00'), "text/plain; charset=utf-8");
    // Dropping one 'a' moves the NUL to index 511, inside the window, where it counts as a binary
    // byte.
    EXPECT_EQ(DetectContentType(text.substr(1) + '\x00'), "application/octet-stream");
}

}  // namespace
}  // namespace http
