#pragma once

// Helpers shared by the Windows backends of the desktop modules: Windows
// error codes as errors. Defined only in the Windows build.

#include <cstdint>

#include "base/error.h"

namespace winregistry {

// An error whose message is Windows's own text for `code` (no trailing line
// break or full stop) and whose Code() is `code` in the system category.
base::Error WindowsError(std::uint32_t code);

}  // namespace winregistry
