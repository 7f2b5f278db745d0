#include "http/descriptors.h"

namespace http::detail {

// Sockets and file handles are kernel handles here, bounded by memory rather
// than by a per-process count (the C runtime's descriptor table, which has a
// limit, is used for neither).
std::optional<std::size_t> RaiseDescriptorLimit() { return std::nullopt; }

}  // namespace http::detail
