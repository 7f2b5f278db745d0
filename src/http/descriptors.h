#pragma once

// The process's limit on open descriptors: every connection holds one, a
// download two, and past the limit accepting fails for every client.

#include <cstddef>
#include <optional>

namespace http::detail {

// Raises the soft limit on open descriptors to the hard one (a desktop
// session often starts programs at 1,024 with far more allowed). Returns the
// soft limit in force afterwards, or nothing where the system sets no such
// limit on sockets and files. Process-wide; safe to call again.
std::optional<std::size_t> RaiseDescriptorLimit();

}  // namespace http::detail
