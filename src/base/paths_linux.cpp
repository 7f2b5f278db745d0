/*
 * POSIX side of the paths module. Abs cleans absolute input as it is, and joins relative input to
 * the current directory read with getcwd.
 */
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/paths.h"

namespace base::paths {

Flavor NativeFlavor() { return Flavor::kPosix; }

Result<std::string> Abs(std::string_view p) {
    // Text with a NUL byte is refused with invalid_argument before any other work.
    if (p.find('\0') != std::string_view::npos) {
        return std::unexpected(Error::System("abs " + std::string(p),
                                             std::make_error_code(std::errc::invalid_argument)));
    }
    if (IsAbs(p, Flavor::kPosix)) return Clean(p, Flavor::kPosix);
    std::string cwd(256, '\0');
    // ERANGE means the buffer is too short, so it is doubled (256, 512, ...) and the call retried.
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::unexpected(
                Error::System("getwd", std::error_code(errno, std::generic_category())));
        }
        cwd.resize(cwd.size() * 2);
    }
    // Trims the buffer to the text that getcwd wrote.
    cwd.resize(cwd.find('\0'));
    return Join(cwd, p, Flavor::kPosix);
}

}  // namespace base::paths
