#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "base/utf16.h"
#include "runtime.h"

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
    for (int i = 1; i < count; ++i) args.push_back(base::Narrow(wide[i]));
    LocalFree(wide);
    return args;
}

// The Windows heap returns large blocks to the system on its own.
void limitAllocatorCaching() {}
