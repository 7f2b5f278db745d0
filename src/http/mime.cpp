#include "http/mime.h"

#include <algorithm>
#include <array>
#include <utility>

namespace http {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by extension for binary search.
constexpr auto kTypes = std::to_array<Entry>({
    {".ai", "application/postscript"},
    {".apk", "application/vnd.android.package-archive"},
    {".apng", "image/apng"},
    {".avif", "image/avif"},
    {".bin", "application/octet-stream"},
    {".bmp", "image/bmp"},
    {".com", "application/octet-stream"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".ehtml", "text/html; charset=utf-8"},
    {".eml", "message/rfc822"},
    {".eps", "application/postscript"},
    {".exe", "application/octet-stream"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".ics", "text/calendar; charset=utf-8"},
    {".jfif", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".oga", "audio/ogg"},
    {".ogg", "audio/ogg"},
    {".ogv", "video/ogg"},
    {".opus", "audio/ogg"},
    {".pdf", "application/pdf"},
    {".pjp", "image/jpeg"},
    {".pjpeg", "image/jpeg"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".ps", "application/postscript"},
    {".rdf", "application/rdf+xml"},
    {".rtf", "application/rtf"},
    {".shtml", "text/html; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".text", "text/plain; charset=utf-8"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".txt", "text/plain; charset=utf-8"},
    {".vtt", "text/vtt; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "audio/webm"},
    {".webp", "image/webp"},
    {".xbl", "text/xml; charset=utf-8"},
    {".xbm", "image/x-xbitmap"},
    {".xht", "application/xhtml+xml"},
    {".xhtml", "application/xhtml+xml"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".xsl", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
});

static_assert(std::ranges::is_sorted(kTypes, {}, &Entry::first));

// Text formats a browser would otherwise download instead of showing.
constexpr auto kTextExtensions = std::to_array<std::string_view>({
    ".go",
    ".js",
    ".md",
    ".py",
    ".rs",
    ".ts",
    ".css",
    ".ini",
    ".jsx",
    ".log",
    ".tsx",
    ".txt",
    ".yml",
    ".conf",
    ".html",
    ".json",
    ".yaml",
});

}  // namespace

std::string_view TypeByExtension(std::string_view lowerExt) {
    auto it = std::ranges::lower_bound(kTypes, lowerExt, {}, &Entry::first);
    if (it == kTypes.end() || it->first != lowerExt) return {};
    return it->second;
}

std::string_view PreviewType(std::string_view lowerExt) {
    if (auto type = TypeByExtension(lowerExt); !type.empty()) return type;
    if (std::ranges::find(kTextExtensions, lowerExt) != kTextExtensions.end()) {
        return "text/plain; charset=utf-8";
    }
    return "application/octet-stream";
}

}  // namespace http
