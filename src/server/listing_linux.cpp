#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/listing.h"

namespace server {
namespace {

std::unexpected<base::Error> errnoError(std::string context) {
    return std::unexpected(
        base::Error::System(std::move(context), std::error_code(errno, std::generic_category())));
}

}  // namespace

base::Result<std::vector<DirEntry>> ReadDirEntries(std::string_view dir) {
    std::string path(dir);
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return errnoError("open " + path);
    }
    DIR* d = ::opendir(path.c_str());
    if (!d) return errnoError("open " + path);
    int fd = ::dirfd(d);
    std::vector<DirEntry> out;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) break;
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // One call per entry: the details of the entry itself, not of what a
        // link points to.
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        DirEntry entry;
        entry.name = name;
        entry.isDir = S_ISDIR(st.st_mode);
        // A link to a folder lists as a folder, as folder links and junctions
        // do on Windows; the client can then browse into it.
        struct stat target;
        if (S_ISLNK(st.st_mode) && ::fstatat(fd, name, &target, 0) == 0 &&
            S_ISDIR(target.st_mode)) {
            entry.isDir = true;
        }
        entry.size = entry.isDir ? 0 : static_cast<std::int64_t>(st.st_size);
        entry.modTime =
            base::time::Local(base::time::SysNanos(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                   std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        out.push_back(std::move(entry));
    }
    int readErr = errno;
    ::closedir(d);
    if (readErr != 0) {
        errno = readErr;
        return errnoError("read " + path);
    }
    return out;
}

}  // namespace server
