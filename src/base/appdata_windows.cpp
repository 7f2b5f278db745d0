#include <windows.h>

#include <string>

#include "base/appdata.h"
#include "base/paths.h"
#include "base/utf16.h"

namespace base::appdata {

namespace {

// The folder an environment variable names, else the temporary folder. The
// environment is read in UTF-16 so that non-ASCII folders survive.
std::string FolderFromEnv(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n > 1) {
        std::wstring v(n, L'\0');
        n = GetEnvironmentVariableW(name, v.data(), n);
        v.resize(n);
        if (!v.empty()) return Narrow(v);
    }
    std::wstring tmp(MAX_PATH + 1, L'\0');
    n = GetTempPathW(static_cast<DWORD>(tmp.size()), tmp.data());
    tmp.resize(n);
    return paths::Clean(Narrow(tmp), paths::Flavor::kWindows);
}

}  // namespace

std::string Dir() { return FolderFromEnv(L"APPDATA"); }

std::string CacheDir() { return FolderFromEnv(L"LOCALAPPDATA"); }

}  // namespace base::appdata
