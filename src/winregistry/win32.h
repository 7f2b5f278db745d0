#pragma once

// Helpers shared by the Windows backends of the desktop modules: UTF-8 to
// UTF-16 and back, and Windows error codes as errors. Defined only in the
// Windows build.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace winregistry {

// Invalid UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// An error whose message is Windows's own text for `code` (no trailing line
// break or full stop) and whose Code() is `code` in the system category.
base::Error WindowsError(std::uint32_t code);

}  // namespace winregistry
