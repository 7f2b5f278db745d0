/*
 * Opens files for reading through Win32 handles, recording at open whether each is a folder, its
 * size and its last write time in whole seconds from the Unix epoch, and reads at explicit
 * offsets. Win32 failures pass through winError, which folds the usual ones into portable codes
 * that ClassifyOpenError sorts into not found, access denied or other.
 */
#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "http/file.h"

namespace http {

namespace {

// Win32 codes become generic ones here so that callers can classify them
// the same way on every platform.
base::Error winError(std::string context, DWORD code) {
    std::error_code ec;
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            ec = std::make_error_code(std::errc::permission_denied);
            break;
        default:
            // Codes not listed keep their Win32 value in the system category.
            ec = std::error_code(static_cast<int>(code), std::system_category());
    }
    return base::Error::System(std::move(context), ec);
}

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    // The first call has no buffer and only measures how many UTF-16 units the text needs; the
    // second fills a string of exactly that length.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

}  // namespace

OpenFailure ClassifyOpenError(const base::Error& e) {
    std::error_code c = e.Code();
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
    // A NUL inside the path would end the wide string given to CreateFileW early and open a
    // shorter path, so such a path and an empty one fail as not found before any call.
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::unexpected(winError("open " + path, ERROR_FILE_NOT_FOUND));
    }
    // FILE_FLAG_BACKUP_SEMANTICS lets folders open too, so they can be
    // recognised instead of failing with "access denied".
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(winError("open " + path, GetLastError()));
    File f;
    f.handle_ = reinterpret_cast<std::intptr_t>(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        return std::unexpected(winError("stat " + path, GetLastError()));
    }
    f.isDir_ = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Folders report size 0; files join the two 32-bit halves, e.g. high 1 and low 5 give
    // 4294967301.
    f.size_ = f.isDir_ ? 0 : (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // FILETIME counts 100 ns steps since 1601-01-01.
    std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
    // The distance from the FILETIME origin to the Unix epoch, in the same 100 ns steps.
    constexpr std::int64_t kEpochDiff = 116444736000000000LL;
    std::int64_t rel = ticks - kEpochDiff;
    // Divides toward minus infinity so times before the epoch round down: rel -15000000 gives
    // -((15000000 + 9999999) / 10000000) = -2, as floor(-1.5) does, while 15000000 gives 1.
    f.modTime_ = rel >= 0 ? rel / 10000000 : -((-rel + 9999999) / 10000000);
    // A zero FILETIME carries no time, so it becomes 0 rather than a value centuries before the
    // epoch.
    if (ticks == 0) f.modTime_ = 0;
    return f;
}

// The new handle has the same access and cannot be inherited; size, time and folder flag are
// copied, not read again.
base::Result<File> File::Duplicate() const {
    HANDLE self = GetCurrentProcess(), copy = nullptr;
    if (!DuplicateHandle(self, reinterpret_cast<HANDLE>(handle_), self, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(winError("duplicate handle", GetLastError()));
    }
    File f;
    f.handle_ = reinterpret_cast<std::intptr_t>(copy);
    f.size_ = size_;
    f.modTime_ = modTime_;
    f.isDir_ = isDir_;
    return f;
}

void File::close() {
    // -1 marks a File without a handle, so a second close does nothing.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

base::Result<std::size_t> File::ReadAt(char* buf, std::size_t size, std::uint64_t offset) const {
    // At most 1 GiB per call, so the size fits the DWORD that ReadFile takes; a larger request
    // returns fewer bytes.
    if (size > (1u << 30)) size = 1u << 30;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, static_cast<DWORD>(size), &got, &ov)) {
        DWORD err = GetLastError();
        // Reading at or past the end of the file gives 0 bytes rather than an error.
        if (err == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(winError("read", err));
    }
    return got;
}

}  // namespace http
