#include <windows.h>

#include <random>

#include "base/fs.h"

namespace base::fs {
namespace {

std::unexpected<Error> LastError(std::string context, DWORD code = GetLastError()) {
    return std::unexpected(Error::System(
        std::move(context), std::error_code(static_cast<int>(code), std::system_category())));
}

}  // namespace

std::filesystem::path ToPath(std::string_view utf8) {
    if (utf8.empty()) return {};
    // Ill-formed bytes become U+FFFD.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return std::filesystem::path(wide);
}

std::string FromPath(const std::filesystem::path& p) {
    const std::wstring& wide = p.native();
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

Result<FileInfo> Stat(std::string_view path) {
    std::string context = "GetFileAttributesEx " + std::string(path);
    if (path.find('\0') != std::string_view::npos) return LastError(context, ERROR_INVALID_NAME);
    std::wstring wide = ToPath(path).wstring();
    // CreateFileW follows links, as the information must be the target's.
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError(context);
    BY_HANDLE_FILE_INFORMATION bh;
    BOOL ok = GetFileInformationByHandle(h, &bh);
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) return LastError(context, code);
    FileInfo info;
    info.is_dir = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.is_dir ? 0
                            : static_cast<int64_t>((static_cast<uint64_t>(bh.nFileSizeHigh) << 32) |
                                                   bh.nFileSizeLow);
    // FILETIME counts 100 ns since 1601-01-01.
    uint64_t ticks = (static_cast<uint64_t>(bh.ftLastWriteTime.dwHighDateTime) << 32) |
                     bh.ftLastWriteTime.dwLowDateTime;
    constexpr int64_t kEpochDiff = 11644473600LL;  // seconds 1601 -> 1970
    auto t = time::SysNanos(
        std::chrono::nanoseconds((static_cast<int64_t>(ticks) - kEpochDiff * 10000000LL) * 100));
    info.mod_time = time::Local(t);
    return info;
}

Status WriteFileAtomic(std::string_view path, std::string_view data) {
    std::random_device rd;
    std::string tmp = std::string(path) + ".tmp-" + std::to_string(rd());
    std::wstring wtmp = ToPath(tmp).wstring();
    HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError("open " + tmp);
    for (size_t done = 0; done < data.size();) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(h, data.data() + done, chunk, &written, nullptr)) {
            DWORD code = GetLastError();
            CloseHandle(h);
            DeleteFileW(wtmp.c_str());
            return LastError("write " + tmp, code);
        }
        done += written;
    }
    FlushFileBuffers(h);
    CloseHandle(h);
    if (!MoveFileExW(wtmp.c_str(), ToPath(path).wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        DeleteFileW(wtmp.c_str());
        return LastError("rename " + tmp, code);
    }
    return {};
}

}  // namespace base::fs
