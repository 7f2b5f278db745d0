#pragma once

// The Content-Disposition value of a file sent as an attachment.

#include <string>
#include <string_view>

namespace server {

// `attachment; filename="<name>"; filename*=UTF-8''<name percent-encoded>`.
// The quoted form has '"' and '\' escaped by a backslash; both forms drop
// control characters (C0, DEL and C1), so no name can end the header line or
// add a parameter. Bytes that are not valid UTF-8 become U+FFFD first.
std::string AttachmentDisposition(std::string_view fileName);

}  // namespace server
