#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "base/text.h"
#include "runtime.h"

namespace {

// UTF-16 to UTF-8, an unpaired surrogate written as its three-byte form,
// which no UTF-8 reader accepts.
std::string toUTF8(const wchar_t* s) {
    std::string out;
    for (; *s != 0; ++s) {
        char32_t unit = static_cast<char16_t>(*s);
        if (unit >= 0xD800 && unit <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            base::AppendRune(
                out, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char16_t>(s[1]) - 0xDC00));
            ++s;
        } else {
            base::AppendRune(out, unit);
        }
    }
    return out;
}

}  // namespace

bool claimSingleInstance() {
    // "Local\\": the user's own session. The handle stays open until the
    // process ends; another process's handle means another instance.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\ZENT Share File instance");
    if (mutex == nullptr) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    CloseHandle(mutex);
    return false;
}

long long currentProcessID() { return GetCurrentProcessId(); }

std::vector<std::string> commandLineArguments(int /*argc*/, char** /*argv*/) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return {};
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(toUTF8(wide[i]));
    LocalFree(wide);
    return args;
}

// The Windows heap returns large blocks to the system on its own.
void limitAllocatorCaching() {}
