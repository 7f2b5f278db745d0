#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "http/descriptors.h"

namespace http::detail {

// Sockets and file handles are kernel handles here, bounded by memory rather
// than by a per-process count (the C runtime's descriptor table, which has a
// limit, is used for neither).
std::optional<std::size_t> RaiseDescriptorLimit() { return std::nullopt; }

std::size_t UsableCores() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace http::detail
