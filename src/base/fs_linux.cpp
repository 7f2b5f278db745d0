/*
 * Linux backend of the file layer: every call goes through POSIX, and a Dir keeps an open folder
 * descriptor so that its children are named relative to it (openat, fstatat, mkdirat, renameat)
 * rather than through a full path walked again. Failures become Error values through Errno and
 * OsError, which carry the errno value and a context string. A PendingFile writes a temporary
 * inside a Dir and then either replaces a name (Commit) or takes only a free one
 * (renameNoReplace); discard removes a temporary that is not resumable. removeStale deletes
 * temporaries whose owning process is gone, and WriteFileAtomic writes, syncs and renames a
 * temporary next to a path.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/fs.h"
#include "base/fs_detail.h"

namespace base::fs {

const std::uint32_t detail::kAccessDenied = EACCES;

namespace {

// The default reads errno at the call. Callers that make another call (close, stat) between the
// failure and the report save errno first and pass it here, because that call may overwrite it.
std::unexpected<Error> Errno(std::string context, int code = errno) {
    return std::unexpected(OsError(std::move(context), static_cast<std::uint32_t>(code)));
}

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Size is kept only for regular files, so folders report 0; change_stamp is the status-change time
// in nanoseconds, e.g. 2 s and 5 ns give 2000000005.
Info infoOf(const struct stat& st) {
    Info info;
    info.kind = S_ISDIR(st.st_mode)   ? Kind::kFolder
                : S_ISREG(st.st_mode) ? Kind::kFile
                                      : Kind::kOther;
    info.size = info.IsFile() ? static_cast<std::int64_t>(st.st_size) : 0;
    info.mod_time = time::Local(time::SysNanos(std::chrono::seconds(st.st_mtim.tv_sec) +
                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    info.mode = st.st_mode & 07777;
    info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    info.change_stamp =
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return info;
}

// O_CLOEXEC is always added so that no descriptor passes into a program started by exec; an
// interrupted open is retried, and any other failure returns -1 with errno set.
int retryOpen(int dirfd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Calls `each(name)` for every entry of the folder `dirfd` but "." and "..".
// Fails when the folder cannot be read to its end.
template <class Each>
Status forEachName(int dirfd, const std::string& path, Each&& each) {
    // The stream gets its own descriptor: closedir closes it, and reading
    // moves its offset.
    int fd = retryOpen(dirfd, ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return Errno("read " + path);
    DIR* d = ::fdopendir(fd);
    if (!d) {
        int saved = errno;
        ::close(fd);
        return Errno("read " + path, saved);
    }
    for (;;) {
        // readdir returns null both at the end and on an error, so only a nonzero errno tells them
        // apart.
        errno = 0;
        struct dirent* e = ::readdir(d);
        if (!e) break;
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) each(e->d_name);
    }
    // Taken before closedir, which may change errno.
    int readErr = errno;
    ::closedir(d);
    if (readErr != 0) return Errno("read " + path, readErr);
    return {};
}

// The details of `name` in the folder `dirfd`, links followed: one call for
// a plain entry, a second one for what a link leads to. False when there are
// none (a link to nothing, an entry deleted meanwhile).
bool detailsOf(int dirfd, const char* name, Info& info) {
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode) && ::fstatat(dirfd, name, &st, 0) != 0) return false;
    info = infoOf(st);
    // Entries from a scan carry no identity or change stamp, unlike Stat and opened files.
    info.id = {};
    info.change_stamp = 0;
    return true;
}

// Opens `name` relative to `dirfd` for reading, links followed. O_NONBLOCK
// keeps a named pipe from blocking the open until a writer comes; it changes
// nothing for files and folders.
Result<std::pair<int, Info>> openForReading(int dirfd, const std::string& name,
                                            const std::string& context) {
    // c_str would cut the name at the NUL and open some other entry, so the name is refused before
    // the system sees it.
    if (HasNul(name)) return Errno(context, ENOENT);
    int fd = retryOpen(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return Errno(context);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int saved = errno;
        ::close(fd);
        return Errno(context, saved);
    }
    Info info = infoOf(st);
    // Pipes, devices and sockets are closed and reported as ENXIO, which Classify turns into
    // kNotRegular.
    if (info.kind == Kind::kOther) {
        ::close(fd);
        return Errno(context, ENXIO);
    }
    return std::pair{fd, info};
}

std::string childContext(const std::string& dir, std::string_view name) {
    return dir + "/" + std::string(name);
}

}  // namespace

Error OsError(std::string context, std::uint32_t nativeCode) {
    // errno values are the portable codes already.
    return Error::System(std::move(context),
                         std::error_code(static_cast<int>(nativeCode), std::generic_category()));
}

std::filesystem::path ToPath(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

std::string FromPath(const std::filesystem::path& p) { return p.native(); }

// Follows links, so a link to a folder reports kFolder and a link to nothing fails.
Result<Info> Stat(std::string_view path) {
    if (HasNul(path)) return Errno("stat " + std::string(path), ENOENT);
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return Errno("stat " + std::string(path));
    return infoOf(st);
}

Result<File> File::Open(std::string_view path) {
    std::string p(path);
    auto opened = openForReading(AT_FDCWD, p, "open " + p);
    if (!opened) return std::unexpected(opened.error());
    File f;
    f.handle_ = opened->first;
    f.info_ = opened->second;
    return f;
}

// Asks the descriptor again instead of using info_, since the file may have changed size after it
// was opened.
Result<std::uint64_t> File::CurrentSize() const {
    struct stat st;
    if (::fstat(static_cast<int>(handle_), &st) != 0) return Errno("stat");
    return static_cast<std::uint64_t>(st.st_size);
}

// The new descriptor is the lowest free one, closes on exec and shares the open file, so reads
// through it see the same content.
Result<File> File::Duplicate() const {
    File f;
    f.handle_ = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
    if (f.handle_ < 0) return Errno("dup");
    f.info_ = info_;
    return f;
}

void File::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

// pread leaves the descriptor's offset alone, so duplicates can read at once without disturbing
// each other. It may return fewer bytes than asked, and 0 at the end of the file.
Result<std::size_t> File::ReadAt(char* buf, std::size_t size, std::uint64_t offset) const {
    for (;;) {
        ssize_t n = ::pread(static_cast<int>(handle_), buf, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return Errno("read");
    }
}

// With no parent the name is resolved against the working folder and serves as the context itself.
// With noFollow a link as the last element is refused, while links earlier in the name are still
// followed by openat.
Result<Dir> Dir::openChild(const Dir* parent, std::string_view name, bool noFollow) {
    const std::string n(name);
    const std::string context = parent ? childContext(parent->path_, n) : n;
    const int dirfd = parent ? static_cast<int>(parent->handle_) : AT_FDCWD;
    if (HasNul(n)) return Errno(context, ENOENT);
    int fd = retryOpen(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        int saved = errno;
        // With O_NOFOLLOW a link fails as ELOOP or, with O_DIRECTORY, as
        // ENOTDIR, depending on the kernel: ask what the element is.
        struct stat st;
        // Example: noFollow and "link" is a link to a folder; the open fails with ENOTDIR or
        // ELOOP, fstatat sees the link, and ELOOP is reported, which Classify turns into kLink.
        if (noFollow && ::fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            saved = ELOOP;
        }
        return Errno(context, saved);
    }
    Dir d;
    d.handle_ = fd;
    d.path_ = context;
    struct stat st;
    if (::fstat(fd, &st) != 0) return Errno(context);
    d.info_ = infoOf(st);
    return d;
}

void Dir::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

// An existing entry is accepted (EEXIST) and opened as it is, but without following links, so a
// link put in the folder's place fails rather than leading elsewhere. New folders get 0755 less
// the umask.
Result<Dir> Dir::MakeDir(std::string_view name) const {
    const std::string n(name);
    if (HasNul(n)) return Errno(childContext(path_, n), EINVAL);
    if (::mkdirat(static_cast<int>(handle_), n.c_str(), 0755) != 0 && errno != EEXIST) {
        return Errno("create " + childContext(path_, n));
    }
    return openChild(this, name, true);
}

// Does not follow links, so a link to nothing still counts as present.
bool Dir::Has(std::string_view name) const {
    const std::string n(name);
    struct stat st;
    return !HasNul(n) &&
           ::fstatat(static_cast<int>(handle_), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// f_bavail counts the blocks free for unprivileged users; e.g. 1000 blocks of 4096 bytes give
// 4096000.
Result<std::uint64_t> Dir::FreeSpace() const {
    struct statvfs st;
    if (::fstatvfs(static_cast<int>(handle_), &st) != 0) return Errno("statvfs " + path_);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

Result<File> Dir::OpenFile(std::string_view name) const {
    std::string n(name);
    auto opened = openForReading(static_cast<int>(handle_), n, "open " + childContext(path_, n));
    if (!opened) return std::unexpected(opened.error());
    File f;
    f.handle_ = opened->first;
    f.info_ = opened->second;
    return f;
}

// A single Info is filled again for each entry, so the reference `each` receives holds only until
// it returns. Upload temporaries and entries without details are skipped.
Status Dir::scan(const ScanEach& each) const {
    const int dirfd = static_cast<int>(handle_);
    Info info;
    return forEachName(dirfd, path_, [&](const char* name) {
        const std::string_view view(name);
        if (!IsUploadTemporary(view) && detailsOf(dirfd, name, info)) each(view, info);
    });
}

// A missing name is replaceable, while any other failure to inspect it is not. A link is
// replaceable because Commit's rename replaces the link itself. Among the rest, only a regular
// file with some write bit that this process may write qualifies.
bool Dir::Replaceable(std::string_view name) const {
    std::string n(name);
    if (HasNul(n)) return false;
    struct stat st;
    if (::fstatat(static_cast<int>(handle_), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (S_ISLNK(st.st_mode)) return true;
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return false;
    // Asks the system whether this process may write the file (ownership,
    // access lists); the effective identity is the one that writes.
    return ::faccessat(static_cast<int>(handle_), n.c_str(), W_OK,
                       AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// Signal 0 checks whether the process exists without sending anything, and EPERM means it exists
// under another user. 0 and values above INT32_MAX are refused, since kill would read 0 or a
// negative value as a process group.
bool ProcessAlive(std::uint64_t pid) {
    if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Temporaries of this process are kept, since it may still be writing them. An owner of 0, the
// older form that names no process, is never alive, so such a temporary is deleted. Failures to
// read or unlink are ignored.
void Dir::removeStale(std::string_view /*pattern*/, const Owner& ownerOf) const {
    auto self = static_cast<std::uint64_t>(::getpid());
    const int dirfd = static_cast<int>(handle_);
    (void)forEachName(dirfd, path_, [&](const char* name) {
        auto owner = ownerOf(name);
        if (owner && *owner != self && !ProcessAlive(*owner)) (void)::unlinkat(dirfd, name, 0);
    });
}

Result<PendingFile> PendingFile::Create(const Dir& dir) {
    // Seeded once per thread, so threads never share generator state.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto self = static_cast<std::uint64_t>(::getpid());
    // Up to nine names are tried: a clash on attempts 0 to 7 retries, and a clash on attempt 8 is
    // reported as an error.
    for (int attempt = 0;; ++attempt) {
        std::string name = detail::TempName(self, rng());
        // O_EXCL with O_NOFOLLOW: never an existing file, never through a link.
        int fd = retryOpen(static_cast<int>(dir.handle_), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 8) continue;
            return Errno("create " + childContext(dir.path_, name));
        }
        PendingFile p;
        // Only a pointer is kept, so the Dir must outlive the PendingFile.
        p.dir_ = &dir;
        p.handle_ = fd;
        p.tempName_ = std::move(name);
        return p;
    }
}

// With create the temporary must not exist yet (O_EXCL); without it, it must already exist. Either
// way writing continues at its end, after what earlier runs left.
Result<PendingFile> PendingFile::Resumable(const Dir& dir, std::string_view key, bool create) {
    std::string name = detail::ResumableTempName(key);
    // Made afresh (O_EXCL), or the one already there: never through a link.
    int flags = O_WRONLY | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    int fd = retryOpen(static_cast<int>(dir.handle_), name.c_str(), flags, 0666);
    if (fd < 0) return Errno((create ? "create " : "open ") + childContext(dir.path_, name));
    PendingFile p;
    p.dir_ = &dir;
    p.handle_ = fd;
    p.tempName_ = std::move(name);
    p.resumable_ = true;
    struct stat st;
    if (::fstat(fd, &st) != 0) return Errno("stat " + p.tempName_);
    // Anything but a regular file is reported as ENXIO.
    if (!S_ISREG(st.st_mode)) return Errno("open " + p.tempName_, ENXIO);
    if (::lseek(fd, 0, SEEK_END) < 0) return Errno("seek " + p.tempName_);
    return p;
}

Result<std::uint64_t> PendingFile::Size() const {
    struct stat st;
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0) {
        return Errno("stat " + tempName_, handle_ < 0 ? EBADF : errno);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// The offset moves to the new size too, so after Truncate(100) the next Write starts at byte 100.
Status PendingFile::Truncate(std::uint64_t size) {
    const int fd = static_cast<int>(handle_);
    if (handle_ < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
        return Errno("truncate " + tempName_, handle_ < 0 ? EBADF : errno);
    }
    return {};
}

Status PendingFile::SetModTime(std::chrono::system_clock::time_point t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    constexpr long long kBillion = 1'000'000'000;
    // Division rounds toward zero, so negative times are floored by hand: ns = -1 gives sec 0 and
    // frac -1, corrected to sec -1 and frac 999999999.
    long long sec = ns / kBillion, frac = ns % kBillion;
    if (frac < 0) frac += kBillion, --sec;
    // The access time is left as it is.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), frac}};
    if (handle_ < 0 || ::futimens(static_cast<int>(handle_), times) != 0) {
        return Errno("set the time of " + tempName_, handle_ < 0 ? EBADF : errno);
    }
    return {};
}

// write may accept only part of the data, so the loop continues from what is left.
Status PendingFile::Write(std::string_view data) {
    if (handle_ < 0) return Errno("write " + tempName_, EBADF);
    while (!data.empty()) {
        ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Errno("write " + tempName_);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Can be called more than once. The handle is cleared before close, so a failed close is reported
// once and never retried.
Status PendingFile::Finish() {
    if (handle_ < 0) return {};
    int fd = static_cast<int>(std::exchange(handle_, -1));
    if (::close(fd) != 0) return Errno("close " + tempName_);
    return {};
}

Status PendingFile::Commit(std::string_view name) {
    // The data is closed first, so its errors stop the rename.
    if (auto st = Finish(); !st) return st;
    const int dirfd = static_cast<int>(dir_->handle_);
    const std::string n(name);
    if (HasNul(n)) return Errno("rename " + n, EINVAL);
    // A replaced regular file keeps its permission bits, but never setuid,
    // setgid or sticky: bytes from the network must not run with the file
    // owner's rights.
    struct stat old;
    // Example: an old mode of 04755 gives the temporary 0755. A failed chmod is ignored, and the
    // file keeps the temporary's own bits.
    if (::fstatat(dirfd, n.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        (void)::fchmodat(dirfd, tempName_.c_str(), old.st_mode & 0777, 0);
    }
    // rename replaces a link of that name itself, never what it points to.
    if (::renameat(dirfd, tempName_.c_str(), dirfd, n.c_str()) != 0) {
        return Errno("rename " + childContext(dir_->path_, n));
    }
    // Cleared so that discard cannot unlink the name after it has been renamed.
    tempName_.clear();
    return {};
}

// Returns false when the name is taken and leaves the temporary in place, so the caller can try
// another name. Flag 1 of renameat2 is RENAME_NOREPLACE.
Result<bool> PendingFile::renameNoReplace(const std::string& name) {
    if (auto st = Finish(); !st) return std::unexpected(st.error());
    const int dirfd = static_cast<int>(dir_->handle_);
    if (HasNul(name)) return Errno("rename " + name, EINVAL);
    long rc = ::syscall(SYS_renameat2, dirfd, tempName_.c_str(), dirfd, name.c_str(),
                        1u /* RENAME_NOREPLACE */);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without RENAME_NOREPLACE: a hard link is just as
        // atomic (it fails when the name exists); the temporary goes after.
        rc = ::linkat(dirfd, tempName_.c_str(), dirfd, name.c_str(), 0);
        if (rc == 0) (void)::unlinkat(dirfd, tempName_.c_str(), 0);
    }
    if (rc != 0) {
        if (errno == EEXIST) return false;
        return Errno("rename " + childContext(dir_->path_, name));
    }
    tempName_.clear();
    return true;
}

// Resumable temporaries stay on disk so that a later Resumable call can continue them.
void PendingFile::discard() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    if (dir_ && !tempName_.empty() && !resumable_)
        (void)::unlinkat(static_cast<int>(dir_->handle_), tempName_.c_str(), 0);
    tempName_.clear();
}

// The temporary sits beside `path`, named by WriteTempName, and on every failure it is unlinked
// before returning.
Status WriteFileAtomic(std::string_view path, std::string_view data, Readers readers) {
    if (HasNul(path)) return Errno("open " + std::string(path), EINVAL);
    std::random_device rd;
    std::string tmp = detail::WriteTempName(path, static_cast<std::uint64_t>(::getpid()), rd());
    // The bits are given at creation (O_EXCL: a fresh file), never changed
    // afterwards: a file made readable and narrowed later could be opened by
    // another account in between, and an open descriptor keeps reading.
    mode_t mode = readers == Readers::kOwnerOnly ? 0600 : 0644;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Errno("open " + tmp);
    // Saves errno before close and unlink can overwrite it.
    auto failWith = [&](std::string context) {
        int saved = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return Errno(std::move(context), saved);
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
    // close can report a write error that surfaced late, so its result is checked.
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        return Errno("close " + tmp, saved);
    }
    // rename replaces any file at `path` in one step, so readers see either the old content or the
    // new, never a mix.
    if (::rename(tmp.c_str(), std::string(path).c_str()) != 0) {
        int saved = errno;
        ::unlink(tmp.c_str());
        return Errno("rename " + tmp, saved);
    }
    return {};
}

}  // namespace base::fs
