/*
 * Raises the open-descriptor soft limit and counts usable cores on Linux, reading the kernel's
 * per-process maximum from /proc when the hard limit is unlimited.
 */
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "http/descriptors.h"

namespace http::detail {
namespace {

// The most descriptors a process may be allowed; a soft limit of "unlimited"
// is refused above it.
rlim_t systemMaximum() {
    std::ifstream in("/proc/sys/fs/nr_open");
    rlim_t most = 0;
    return in >> most && most > 0 ? most : rlim_t{1} << 20;
}

}  // namespace

std::optional<std::size_t> RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    // When the hard limit is unlimited, the target is the system maximum, the most a soft limit
    // may be.
    rlim_t want = limit.rlim_max == RLIM_INFINITY ? systemMaximum() : limit.rlim_max;
    // An unlimited soft limit reports nothing; a soft limit already at or above the target is left
    // as is.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= want) {
        return limit.rlim_cur == RLIM_INFINITY ? std::nullopt
                                               : std::optional<std::size_t>(limit.rlim_cur);
    }
    rlimit raised{want, limit.rlim_max};
    // If setrlimit fails, the old soft limit is returned unchanged.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace http::detail
