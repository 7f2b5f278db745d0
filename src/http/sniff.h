#pragma once

// Content sniffing: a media type for bytes whose name gave none, following the
// signature tables of the WHATWG MIME Sniffing Standard.

#include <string>
#include <string_view>

namespace http {

// How many leading bytes DetectContentType looks at.
inline constexpr std::size_t kSniffLength = 512;

// The media type of content that starts with `data` (only the first 512 bytes
// are read). Never empty: text that matches no signature is
// "text/plain; charset=utf-8", anything else "application/octet-stream".
std::string DetectContentType(std::string_view data);

}  // namespace http
