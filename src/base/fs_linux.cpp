#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/fs.h"

namespace base::fs {
namespace {

std::unexpected<Error> Errno(std::string context) {
    return std::unexpected(
        Error::System(std::move(context), std::error_code(errno, std::generic_category())));
}

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::filesystem::path ToPath(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

std::string FromPath(const std::filesystem::path& p) { return p.native(); }

Result<FileInfo> Stat(std::string_view path) {
    if (HasNul(path)) {
        errno = EINVAL;
        return Errno("stat " + std::string(path));
    }
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return Errno("stat " + std::string(path));
    FileInfo info;
    info.is_dir = S_ISDIR(st.st_mode);
    info.size = info.is_dir ? 0 : static_cast<int64_t>(st.st_size);
    auto t = std::chrono::sys_seconds(std::chrono::seconds(st.st_mtim.tv_sec)) +
             std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    info.mod_time = time::Local(t);
    return info;
}

Status WriteFileAtomic(std::string_view path, std::string_view data) {
    if (HasNul(path)) {
        errno = EINVAL;
        return Errno("open " + std::string(path));
    }
    std::random_device rd;
    std::string tmp = std::string(path) + ".tmp-" + std::to_string(rd());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Errno("open " + tmp);
    auto failWith = [&](std::string context) {
        int saved = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = saved;
        return Errno(std::move(context));
    };
    for (size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failWith("write " + tmp);
        }
        done += static_cast<size_t>(n);
    }
    // The rename must not become visible before the data is on disk.
    if (::fsync(fd) != 0) return failWith("sync " + tmp);
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return Errno("close " + tmp);
    }
    if (::rename(tmp.c_str(), std::string(path).c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return Errno("rename " + tmp);
    }
    return {};
}

}  // namespace base::fs
