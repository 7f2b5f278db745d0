#pragma once

// What the process may use of the machine: open descriptors (every
// connection holds one, a download two, and past the limit accepting fails
// for every client) and processor cores.

#include <cstddef>
#include <optional>

namespace http::detail {

// Raises the soft limit on open descriptors to the hard one (a desktop
// session often starts programs at 1,024 with far more allowed). Returns the
// soft limit in force afterwards, or nothing where the system sets no such
// limit on sockets and files. Process-wide; safe to call again.
std::optional<std::size_t> RaiseDescriptorLimit();

// The cores this process may run on (its affinity), at least 1: more event
// loops than that would only take turns on the same cores.
std::size_t UsableCores();

}  // namespace http::detail
