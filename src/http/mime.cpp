/*
 * Maps a lower-cased extension to a media type through base::filetypes::ByExtension. PreviewType
 * adds fallbacks: plain UTF-8 text for text rows without a type, else octet-stream.
 */
#include "http/mime.h"

#include "base/filetypes.h"

namespace http {

std::string_view TypeByExtension(std::string_view lowerExt) {
    const auto* row = base::filetypes::ByExtension(lowerExt);
    return row ? row->type : std::string_view();
}

std::string_view PreviewType(std::string_view lowerExt) {
    const auto* row = base::filetypes::ByExtension(lowerExt);
    if (row && !row->type.empty()) return row->type;
    // Text a browser would otherwise download instead of showing.
    if (row && row->preview == base::filetypes::Preview::kText) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace http
