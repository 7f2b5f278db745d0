#pragma once

// Media types by file extension, from the program's table of file types
// (base/filetypes.inc) only, so that replies are the same on every machine.

#include <string_view>

namespace http {

// The media type for `lowerExt` (dot included, already lower-cased, e.g.
// ".jpg"), or "" when the table has none.
std::string_view TypeByExtension(std::string_view lowerExt);

// The type a preview is sent with: the table's type; else plain text for the
// text the table lists without a type (source code, notes); else
// "application/octet-stream".
std::string_view PreviewType(std::string_view lowerExt);

}  // namespace http
