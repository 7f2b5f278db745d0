/*
 * Opens files read-only on Linux, records size, type and modification time from fstat, reads at
 * offsets with pread, and sorts open errors into not found, access denied or other; calls
 * interrupted by a signal are retried.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "http/file.h"

namespace http {

namespace {
base::Error sysError(std::string context) {
    return base::Error::System(std::move(context), std::error_code(errno, std::generic_category()));
}
}  // namespace

OpenFailure ClassifyOpenError(const base::Error& e) {
    std::error_code c = e.Code();
    // ENOTDIR, a plain file used as a directory along the path, counts as not found like ENOENT.
    if (c == std::errc::no_such_file_or_directory || c == std::errc::not_a_directory) {
        return OpenFailure::kNotFound;
    }
    if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted) {
        return OpenFailure::kAccessDenied;
    }
    return OpenFailure::kOther;
}

base::Result<File> File::Open(std::string_view utf8Path) {
    std::string path(utf8Path);
    // open would cut the path short at an embedded NUL, so such a path is reported as not found.
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(base::Error::System(
            "open " + path, std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(sysError("open " + path));
    // The handle goes into f before fstat, so a failing fstat still closes it when f is destroyed.
    File f;
    f.handle_ = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(sysError("stat " + path));
    // Only regular files get a size; directories and devices get 0.
    f.size_ = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    f.isDir_ = S_ISDIR(st.st_mode);
    f.modTime_ = st.st_mtim.tv_sec;
    return f;
}

base::Result<File> File::Duplicate() const {
    File f;
    // pread ignores the shared file offset, so both handles read independently.
    f.handle_ = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
    if (f.handle_ < 0) return std::unexpected(sysError("dup"));
    f.size_ = size_;
    f.modTime_ = modTime_;
    f.isDir_ = isDir_;
    return f;
}

void File::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

base::Result<std::size_t> File::ReadAt(char* buf, std::size_t size, std::uint64_t offset) const {
    for (;;) {
        ssize_t n = ::pread(static_cast<int>(handle_), buf, size, static_cast<off_t>(offset));
        // A short count, 0 at end of file, is returned as is.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(sysError("read"));
    }
}

}  // namespace http
