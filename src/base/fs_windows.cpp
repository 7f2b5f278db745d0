/*
 * Windows back end of the file layer: details by Stat, read-only File handles, Dir objects that
 * keep only a path, hidden PendingFile temporaries that are renamed into place, and atomic
 * whole-file writes. Paths arrive as UTF-8 and are widened for the wide Win32 calls, and OsError
 * turns Win32 failures into generic error codes where one fits. A Dir keeps no open handle and
 * rebuilds each child path with join, and PendingFile stores a pointer to its Dir, so the Dir must
 * outlive it. A temporary is written first, then Commit or renameNoReplace close it and move it
 * under its final name; discard deletes a non-resumable one, and removeStale deletes those whose
 * owning process has ended.
 */
#include <windows.h>

#include <algorithm>
#include <random>

#include "base/fs.h"
#include "base/fs_detail.h"
#include "base/paths.h"
#include "base/utf16.h"

namespace base::fs {

// The Win32 access-denied value, exposed as a plain number for the shared detail code.
const std::uint32_t detail::kAccessDenied = ERROR_ACCESS_DENIED;

namespace {

// The default argument reads GetLastError at the call, so callers that make another system call
// first (such as CloseHandle) save the code and pass it in explicitly.
std::unexpected<Error> LastError(std::string context, DWORD code = GetLastError()) {
    return std::unexpected(OsError(std::move(context), code));
}

// Wide Win32 calls stop at the first nul, so a name holding one would reach a different file;
// callers reject such names before calling the system.
bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

time::Time fromFileTime(const FILETIME& ft) {
    // FILETIME counts 100 ns since 1601-01-01.
    constexpr std::int64_t kEpochDiff = 11644473600LL;
    // The two 32-bit halves are joined into one count of 100 ns ticks.
    std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // The epoch offset, scaled to ticks, is removed, and the result is multiplied by 100 to give
    // nanoseconds; a tick count exactly equal to the offset maps to zero.
    return time::Local(time::SysNanos(std::chrono::nanoseconds(
        (static_cast<std::int64_t>(ticks) - kEpochDiff * 10000000LL) * 100)));
}

// Windows has no permission bits, so Unix-style ones are made up: 0755 for folders, 0444 for
// read-only files and 0644 otherwise.
std::uint32_t modeOf(DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return 0755;
    return (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
}

// Only folders and disk files get a kind; anything else, such as a pipe or device, keeps the
// default kind and size. The id pairs the volume serial with the file index, which together name
// one file.
Info infoOf(const BY_HANDLE_FILE_INFORMATION& bh, DWORD fileType) {
    Info info;
    if (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        info.kind = Kind::kFolder;
    } else if (fileType == FILE_TYPE_DISK) {
        info.kind = Kind::kFile;
        info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) |
                                              bh.nFileSizeLow);
    }
    info.mod_time = fromFileTime(bh.ftLastWriteTime);
    info.mode = modeOf(bh.dwFileAttributes);
    info.id = {bh.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow};
    return info;
}

// Opens `path` (links followed) and reads its details. Folders open too.
Result<std::pair<HANDLE, Info>> openHandle(const std::string& path, DWORD access,
                                           const std::string& context) {
    // Empty or nul-holding paths are reported as not found without asking the system.
    if (path.empty() || HasNul(path)) return LastError(context, ERROR_FILE_NOT_FOUND);
    // The share flags let other handles read, write, rename or delete meanwhile;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    HANDLE h = CreateFileW(Widen(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError(context);
    BY_HANDLE_FILE_INFORMATION bh;
    if (!GetFileInformationByHandle(h, &bh)) {
        DWORD code = GetLastError();
        CloseHandle(h);
        return LastError(context, code);
    }
    Info info = infoOf(bh, GetFileType(h));
    // The change time is not among the handle's basic details above.
    FILE_BASIC_INFO basic;
    // If this extra query fails, the details are still returned, with change_stamp left at its
    // default.
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        info.change_stamp = basic.ChangeTime.QuadPart;
    }
    return std::pair{h, info};
}

// Adds a backslash unless the folder is empty or already ends in a separator: "C:\\data" and "a"
// give "C:\\data\\a", while "" and "a" give just "a".
std::string join(const std::string& dir, std::string_view name) {
    std::string p = dir;
    if (!p.empty() && p.back() != '\\' && p.back() != '/') p += '\\';
    p += name;
    return p;
}

}  // namespace

Error OsError(std::string context, std::uint32_t nativeCode) {
    // Win32 codes become generic ones where a generic one says the same, so
    // callers classify them alike on every platform.
    std::error_code ec;
    switch (nativeCode) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
        // A path part that is not a folder counts as not found, like a missing one.
        case ERROR_DIRECTORY:
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            ec = std::make_error_code(std::errc::filename_too_long);
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            ec = std::make_error_code(std::errc::permission_denied);
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            ec = std::make_error_code(std::errc::file_exists);
            break;
        case ERROR_CANT_ACCESS_FILE:
        case ERROR_CANT_RESOLVE_FILENAME:
        case ERROR_REPARSE_TAG_INVALID:
            ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            break;
        case ERROR_NOT_SUPPORTED:
            ec = std::make_error_code(std::errc::not_supported);
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            ec = std::make_error_code(std::errc::no_space_on_device);
            break;
        // Codes with no generic match keep their Win32 value in the system category.
        default:
            ec = std::error_code(static_cast<int>(nativeCode), std::system_category());
    }
    return Error::System(std::move(context), ec);
}

// Conversion goes through UTF-16, the native form of a Windows path.
std::filesystem::path ToPath(std::string_view utf8) { return std::filesystem::path(Widen(utf8)); }

std::string FromPath(const std::filesystem::path& p) { return Narrow(p.native()); }

Result<Info> Stat(std::string_view path) {
    std::string p(path);
    // CreateFileW follows links, as the information must be the target's.
    auto opened = openHandle(p, FILE_READ_ATTRIBUTES, "stat " + p);
    if (!opened) return std::unexpected(opened.error());
    CloseHandle(opened->first);
    return opened->second;
}

Result<File> File::Open(std::string_view path) {
    std::string p(path);
    auto opened = openHandle(p, GENERIC_READ, "open " + p);
    if (!opened) return std::unexpected(opened.error());
    File f;
    f.handle_ = reinterpret_cast<std::intptr_t>(opened->first);
    f.info_ = opened->second;
    // Pipes, devices and other non-disk objects are refused as unsupported.
    if (f.info_.kind == Kind::kOther) return LastError("open " + p, ERROR_NOT_SUPPORTED);
    return f;
}

Result<std::uint64_t> File::CurrentSize() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return LastError("size");
    return static_cast<std::uint64_t>(size.QuadPart);
}

// The copy gets the same access rights, is not inheritable, and reuses the cached details without
// asking the system again.
Result<File> File::Duplicate() const {
    HANDLE self = GetCurrentProcess(), copy = nullptr;
    if (!DuplicateHandle(self, reinterpret_cast<HANDLE>(handle_), self, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return LastError("duplicate handle");
    }
    File f;
    f.handle_ = reinterpret_cast<std::intptr_t>(copy);
    f.info_ = info_;
    return f;
}

// -1 marks a closed handle, so a second close does nothing.
void File::close() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

Result<std::size_t> File::ReadAt(char* buf, std::size_t size, std::uint64_t offset) const {
    // One ReadFile takes a DWORD count, so a request is capped at 1 GiB and the caller gets a
    // short read.
    if (size > (1u << 30)) size = 1u << 30;
    OVERLAPPED ov{};
    // The offset goes in the OVERLAPPED halves, so the read is positional: offset 0x100000010
    // becomes Offset 0x10 and OffsetHigh 1.
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, static_cast<DWORD>(size), &got, &ov)) {
        DWORD err = GetLastError();
        // Reading at or past the end returns 0 bytes instead of an error.
        if (err == ERROR_HANDLE_EOF) return 0;
        return LastError("read", err);
    }
    return got;
}

// With no parent, name is taken as a full path. With noFollow, a final component that is a link or
// junction is refused; ERROR_CANT_ACCESS_FILE maps to the symbolic-link error code in OsError.
Result<Dir> Dir::openChild(const Dir* parent, std::string_view name, bool noFollow) {
    const std::string path = parent ? join(parent->path_, name) : std::string(name);
    if (path.empty() || HasNul(path)) return LastError(path, ERROR_PATH_NOT_FOUND);
    if (noFollow) {
        // Symbolic links and junctions are reparse points: never written
        // through.
        DWORD attrs = GetFileAttributesW(Widen(path).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) return LastError(path);
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return LastError(path, ERROR_CANT_ACCESS_FILE);
    }
    // The folder is opened once to learn what it is; the Dir keeps its path.
    auto opened = openHandle(path, FILE_READ_ATTRIBUTES, path);
    if (!opened) return std::unexpected(opened.error());
    CloseHandle(opened->first);
    // A non-folder gets ERROR_DIRECTORY, which OsError classifies as not found.
    if (!opened->second.IsDir()) return LastError(path, ERROR_DIRECTORY);
    Dir d;
    d.path_ = path;
    d.info_ = opened->second;
    return d;
}

// Nothing to release, since a Dir holds a path and no handle.
void Dir::close() {}

Result<File> Dir::OpenFile(std::string_view name) const {
    if (name.empty() || HasNul(name)) return LastError(path_, ERROR_FILE_NOT_FOUND);
    return File::Open(join(path_, name));
}

Status Dir::scan(const ScanEach& each) const {
    std::wstring pattern = Widen(join(path_, "*"));
    // The search hands out every entry's details with its name, so a listing
    // costs no call per entry (links aside).
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // A drive root without entries has not even "." and "..".
        if (code == ERROR_FILE_NOT_FOUND) return {};
        return LastError("read " + path_, code);
    }
    DWORD code = ERROR_NO_MORE_FILES;
    for (;;) {
        std::wstring_view wname = data.cFileName;
        // The entries "." and ".." are never passed to the callback.
        if (wname != L"." && wname != L"..") {
            const std::string name = Narrow(wname);
            // Upload temporaries are hidden from listings.
            if (!IsUploadTemporary(name)) {
                Info info;
                bool keep = true;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    // A link or junction: described by what it leads to.
                    auto target = Stat(join(path_, name));
                    // A link whose target cannot be read is left out of the listing without an
                    // error.
                    keep = target.has_value();
                    if (keep) info = *target;
                } else {
                    const bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
                    info.kind = folder ? Kind::kFolder : Kind::kFile;
                    info.size = folder
                                    ? 0
                                    : static_cast<std::int64_t>(
                                          (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                          data.nFileSizeLow);
                    info.mod_time = fromFileTime(data.ftLastWriteTime);
                    info.mode = modeOf(data.dwFileAttributes);
                }
                // Identity and change stamp are cleared for every entry, links included, so listed
                // details never carry them.
                info.id = {};
                info.change_stamp = 0;
                if (keep) each(name, info);
            }
        }
        // The loop ends when FindNextFileW fails; only ERROR_NO_MORE_FILES counts as a normal end
        // after the handle is closed.
        if (!FindNextFileW(h, &data)) {
            code = GetLastError();
            break;
        }
    }
    FindClose(h);
    if (code != ERROR_NO_MORE_FILES) return LastError("read " + path_, code);
    return {};
}

Result<Dir> Dir::MakeDir(std::string_view name) const {
    const std::string path = join(path_, name);
    if (name.empty() || HasNul(name)) return LastError(path, ERROR_INVALID_NAME);
    // An existing entry of that name is not an error here; openChild then decides whether it is a
    // usable folder.
    if (!CreateDirectoryW(Widen(path).c_str(), nullptr)) {
        DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return LastError("create " + path, code);
    }
    // Following is off, so an existing file fails as not a folder and a link fails as a link.
    return openChild(this, name, true);
}

bool Dir::Has(std::string_view name) const {
    return !name.empty() && !HasNul(name) &&
           GetFileAttributesW(Widen(join(path_, name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::uint64_t> Dir::FreeSpace() const {
    ULARGE_INTEGER available;
    // The first output is the space available to this caller, which per-user quotas can make
    // smaller than the total free space.
    if (!GetDiskFreeSpaceExW(Widen(path_).c_str(), &available, nullptr, nullptr)) {
        return LastError("free space of " + path_);
    }
    return static_cast<std::uint64_t>(available.QuadPart);
}

bool Dir::Replaceable(std::string_view name) const {
    if (name.empty() || HasNul(name)) return false;
    std::wstring p = Widen(join(path_, name));
    DWORD attrs = GetFileAttributesW(p.c_str());
    // A missing file may be created, but only if the file itself is missing; a missing parent path
    // or any other failure gives false.
    if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    // A link counts as replaceable because the move replaces the link entry, not its target.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
    // Asks the system whether this process may write the file (access lists,
    // sharing locks) without changing it.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool ProcessAlive(std::uint64_t pid) {
    // Win32 process ids are 32-bit, so 0 and larger values can never be a live process.
    if (pid == 0 || pid > 0xFFFFFFFFu) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Access denied means the process exists but belongs to someone else, so it counts as alive.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    // A zero-timeout wait returns WAIT_TIMEOUT while the process has not yet ended.
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

// ownerOf gives the owning process id for a name, or nothing for names it does not claim. Only
// temporaries of other, ended processes are removed; a failed search or deletion is ignored.
void Dir::removeStale(std::string_view pattern, const Owner& ownerOf) const {
    const std::uint64_t self = GetCurrentProcessId();
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(Widen(join(path_, pattern)).c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = Narrow(data.cFileName);
        auto owner = ownerOf(name);
        if (owner && *owner != self && !ProcessAlive(*owner)) {
            std::wstring p = Widen(join(path_, name));
            // Hidden and read-only marks are cleared first because DeleteFileW refuses read-only
            // files.
            SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(p.c_str());
        }
    } while (FindNextFileW(h, &data));
    FindClose(h);
}

Result<PendingFile> PendingFile::Create(const Dir& dir) {
    // thread_local gives each thread its own generator, so threads need no lock and share no
    // state.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::uint64_t self = GetCurrentProcessId();
    for (int attempt = 0;; ++attempt) {
        std::string name = detail::TempName(self, rng());
        // Hidden while it is written; CREATE_NEW never opens an existing file
        // or follows a link.
        HANDLE h = CreateFileW(Widen(join(dir.path_, name)).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            // A name collision is retried with a fresh random number, for at most nine tries in
            // all.
            if (code == ERROR_FILE_EXISTS && attempt < 8) continue;
            return LastError("create " + join(dir.path_, name), code);
        }
        PendingFile p;
        p.dir_ = &dir;
        p.handle_ = reinterpret_cast<std::intptr_t>(h);
        p.tempName_ = std::move(name);
        return p;
    }
}

Result<PendingFile> PendingFile::Resumable(const Dir& dir, std::string_view key, bool create) {
    // The name depends only on the key, so a later run with the same key reaches the same
    // temporary.
    std::string name = detail::ResumableTempName(key);
    const std::string path = join(dir.path_, name);
    // Hidden; made afresh (CREATE_NEW), or the one already there, which
    // must be a plain file and no link.
    HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                           create ? CREATE_NEW : OPEN_EXISTING,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError((create ? "create " : "open ") + path);
    PendingFile p;
    p.dir_ = &dir;
    p.handle_ = reinterpret_cast<std::intptr_t>(h);
    p.tempName_ = std::move(name);
    p.resumable_ = true;
    BY_HANDLE_FILE_INFORMATION bh;
    if (!GetFileInformationByHandle(h, &bh)) return LastError("open " + path);
    // The reparse flag opened a link as itself, so this check refuses links and folders left under
    // the temporary's name.
    if (bh.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        return LastError("open " + path, ERROR_CANT_ACCESS_FILE);
    }
    LARGE_INTEGER zero{};
    // Writes go to the end, so a resumed temporary is appended to.
    if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) return LastError("seek " + path);
    return p;
}

Result<std::uint64_t> PendingFile::Size() const {
    LARGE_INTEGER size;
    if (handle_ == -1) return LastError("size of " + tempName_, ERROR_INVALID_HANDLE);
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) {
        return LastError("size of " + tempName_);
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

Status PendingFile::Truncate(std::uint64_t size) {
    if (handle_ == -1) return LastError("truncate " + tempName_, ERROR_INVALID_HANDLE);
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // The file pointer moves to the cut point and the end is set there, so the next Write
    // continues from it: 10 bytes cut to 7, then "world", gives 12.
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
        return LastError("truncate " + tempName_);
    }
    return {};
}

Status PendingFile::SetModTime(std::chrono::system_clock::time_point t) {
    if (handle_ == -1) return LastError("set the time of " + tempName_, ERROR_INVALID_HANDLE);
    // FILETIME counts 100 ns ticks since 1601.
    constexpr long long kEpochTicks = 116444736000000000LL;
    // Nanoseconds become 100 ns ticks plus the epoch offset; 250 ms becomes 2,500,000 ticks and
    // reads back as 250,000,000 ns, while finer parts are dropped.
    long long ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100 +
        kEpochTicks;
    // Times before the FILETIME epoch are clamped to its start.
    if (ticks < 0) ticks = 0;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
    // Only the last-write time is set; creation and access times stay as they are.
    if (!SetFileTime(reinterpret_cast<HANDLE>(handle_), nullptr, nullptr, &ft)) {
        return LastError("set the time of " + tempName_);
    }
    return {};
}

Status PendingFile::Write(std::string_view data) {
    if (handle_ == -1) return LastError("write " + tempName_, ERROR_INVALID_HANDLE);
    while (!data.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), chunk, &written, nullptr)) {
            return LastError("write " + tempName_);
        }
        // WriteFile may accept fewer bytes than asked, so the loop goes on from where it stopped,
        // in chunks of at most 1 MiB.
        data.remove_prefix(written);
    }
    return {};
}

Status PendingFile::Finish() {
    if (handle_ == -1) return {};
    // The handle is marked closed before CloseHandle, so a second Finish does nothing even if this
    // close fails.
    HANDLE h = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    if (!CloseHandle(h)) return LastError("close " + tempName_);
    return {};
}

namespace {

// Moves the finished temporary `temp` to `dest`; the hidden mark goes first.
bool moveInto(const std::wstring& temp, const std::wstring& dest, bool replace, DWORD& code) {
    // Failing to read or clear the attributes does not stop the move.
    DWORD attrs = GetFileAttributesW(temp.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        DWORD plain = attrs & ~FILE_ATTRIBUTE_HIDDEN;
        // Clearing the hidden mark can leave no attributes, and that empty set is given as
        // FILE_ATTRIBUTE_NORMAL.
        SetFileAttributesW(temp.c_str(), plain ? plain : FILE_ATTRIBUTE_NORMAL);
    }
    // MoveFileExW replaces a link of that name itself, not its target.
    if (MoveFileExW(temp.c_str(), dest.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        return true;
    }
    code = GetLastError();
    return false;
}

// Whether a file may take the name `name`: one the system stores as written.
// A colon would write into a hidden stream of another file, a trailing dot
// would be cut, a device name would open the device.
bool storable(std::string_view name) {
    return paths::IsStorableName(name, paths::Flavor::kWindows);
}

}  // namespace

Status PendingFile::Commit(std::string_view name) {
    // The temporary was opened without sharing, so its handle is closed before the move.
    if (auto st = Finish(); !st) return st;
    if (!storable(name)) return LastError(std::string(name), ERROR_INVALID_NAME);
    DWORD code = 0;
    if (!moveInto(Widen(join(dir_->path_, tempName_)), Widen(join(dir_->path_, name)), true,
                  code)) {
        return LastError("rename " + join(dir_->path_, name), code);
    }
    // Clearing the name stops a later discard from deleting the committed file.
    tempName_.clear();
    return {};
}

Result<bool> PendingFile::renameNoReplace(const std::string& name) {
    if (auto st = Finish(); !st) return std::unexpected(st.error());
    if (!storable(name)) return LastError(name, ERROR_INVALID_NAME);
    DWORD code = 0;
    if (!moveInto(Widen(join(dir_->path_, tempName_)), Widen(join(dir_->path_, name)), false,
                  code)) {
        // A taken name is a plain false result; the temporary keeps its name, so the caller may
        // try another.
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
        return LastError("rename " + join(dir_->path_, name), code);
    }
    tempName_.clear();
    return true;
}

void PendingFile::discard() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    // Resumable temporaries stay on disk when their handle is dropped; only the other kinds are
    // deleted here.
    if (dir_ && !tempName_.empty() && !resumable_) {
        std::wstring p = Widen(join(dir_->path_, tempName_));
        // The hidden mark is cleared so the deletion is not refused.
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(p.c_str());
    }
    tempName_.clear();
}

// The file inherits the access rules of its folder; the program's own files
// live in the user's profile, which other accounts cannot read.
Status WriteFileAtomic(std::string_view path, std::string_view data, Readers /*readers*/) {
    std::random_device rd;
    // The temporary is named from the target path, this process and a random number, so it lands
    // in the target's own folder and the final rename stays within one volume.
    std::string tmp = detail::WriteTempName(path, GetCurrentProcessId(), rd());
    std::wstring wtmp = Widen(tmp);
    // CREATE_NEW fails if the folder is missing or the name is taken, so nothing is written
    // outside the target folder.
    HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError("open " + tmp);
    for (size_t done = 0; done < data.size();) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(h, data.data() + done, chunk, &written, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(h);
            // After a failed write or rename, the temporary is deleted so no partial file stays
            // behind.
            DeleteFileW(wtmp.c_str());
            return LastError("write " + tmp, code);
        }
        done += written;
    }
    FlushFileBuffers(h);
    CloseHandle(h);
    // MOVEFILE_WRITE_THROUGH returns only once the rename has reached the disk; until then readers
    // see the old file or none.
    if (!MoveFileExW(wtmp.c_str(), Widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        DeleteFileW(wtmp.c_str());
        return LastError("rename " + tmp, code);
    }
    return {};
}

}  // namespace base::fs
