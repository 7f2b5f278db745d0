/*
 * Lists a folder's entries on Windows with one FindFirstFileExW/FindNextFileW search, skipping "."
 * and "..". Each entry becomes a DirEntry with its name, a folder flag, a size and a last-write
 * time; fromFileTime converts the time. Failures become base::Error values through lastError,
 * carrying the Win32 code. A folder symbolic link or junction carries FILE_ATTRIBUTE_DIRECTORY, so
 * it lists as a folder.
 */
#include <windows.h>

#include "base/fs.h"
#include "server/listing.h"

namespace server {
namespace {

std::unexpected<base::Error> lastError(std::string context, DWORD code) {
    return std::unexpected(base::Error::System(
        std::move(context), std::error_code(static_cast<int>(code), std::system_category())));
}

base::time::Time fromFileTime(const FILETIME& ft) {
    // FILETIME counts 100 ns since 1601-01-01.
    constexpr std::int64_t kEpochDiff = 11644473600LL;
    std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Shifts the tick count to the Unix epoch, then turns ticks into nanoseconds. For example,
    // kEpochDiff * 10^7 ticks gives 0 ns.
    return base::time::Local(base::time::SysNanos(std::chrono::nanoseconds(
        (static_cast<std::int64_t>(ticks) - kEpochDiff * 10000000LL) * 100)));
}

}  // namespace

base::Result<std::vector<DirEntry>> ReadDirEntries(std::string_view dir) {
    std::string context = "read " + std::string(dir);
    // An embedded NUL would cut the wide path short, so the search could run on another folder.
    if (dir.find('\0') != std::string_view::npos) return lastError(context, ERROR_INVALID_NAME);
    std::wstring pattern = base::fs::ToPath(dir).wstring();
    // "C:\data" becomes "C:\data\*", while "C:\" only gains "*", so no separator is doubled.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    // The search hands out every entry's details with its name, so a
    // listing costs no call per entry.
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirEntry> out;
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // A drive root without entries has not even "." and "..".
        if (code == ERROR_FILE_NOT_FOUND) {
            // Tells an empty root, which returns an empty list, from a missing path, which returns
            // the error.
            DWORD attrs = GetFileAttributesW(base::fs::ToPath(dir).c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return out;
        }
        return lastError(context, code);
    }
    DWORD code = ERROR_NO_MORE_FILES;
    for (;;) {
        std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") {
            DirEntry entry;
            entry.name = base::fs::FromPath(std::filesystem::path(std::wstring(name)));
            entry.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // Folders report size 0. A file's size joins the two 32-bit halves.
            entry.size = entry.isDir ? 0
                                     : static_cast<std::int64_t>(
                                           (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                           data.nFileSizeLow);
            entry.modTime = fromFileTime(data.ftLastWriteTime);
            out.push_back(std::move(entry));
        }
        // ERROR_NO_MORE_FILES is the normal end. Any other code is reported, but only after the
        // handle is closed.
        if (!FindNextFileW(h, &data)) {
            code = GetLastError();
            break;
        }
    }
    FindClose(h);
    if (code != ERROR_NO_MORE_FILES) return lastError(context, code);
    return out;
}

}  // namespace server
