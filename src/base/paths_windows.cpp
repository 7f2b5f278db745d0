#include <windows.h>

#include <cwctype>
#include <string>
#include <system_error>

#include "base/paths.h"
#include "base/utf16.h"

namespace base::paths {

Flavor NativeFlavor() { return Flavor::kWindows; }

Result<std::string> Abs(std::string_view p) {
    auto fail = [&](DWORD code) {
        return std::unexpected(
            Error::System("GetFullPathNameW " + std::string(p),
                          std::error_code(static_cast<int>(code), std::system_category())));
    };
    if (p.find('\0') != std::string_view::npos) return fail(ERROR_INVALID_NAME);
    std::wstring wide = Widen(p.empty() ? std::string_view(".") : p);
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        DWORD n =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
        if (n == 0) return fail(GetLastError());
        if (n < out.size()) {
            out.resize(n);
            break;
        }
        out.resize(n);
    }
    // The same folder written with the prefixes that switch off the
    // system's own parsing ("\\?\C:\x", "\\.\C:\x", "\\?\UNC\host\share")
    // is named without them, so that it is one path, not three.
    std::wstring_view full = out;
    std::wstring plain;
    if (full.starts_with(L"\\\\?\\UNC\\")) {
        plain = L"\\\\" + std::wstring(full.substr(8));
    } else if ((full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) && full.size() >= 6 &&
               full[5] == L':' && std::iswalpha(full[4])) {
        plain = std::wstring(full.substr(4));
    } else {
        plain = out;
    }
    return Clean(Narrow(plain), Flavor::kWindows);
}

}  // namespace base::paths
