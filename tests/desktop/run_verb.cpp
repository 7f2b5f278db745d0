// Test helper that runs an Explorer verb the way Explorer does: reads the
// verb's command line from the registry (the default value of a key below
// HKEY_CURRENT_USER), puts the clicked path in place of its "%1" or "%V",
// starts that command line with CreateProcessW and waits for it (at most
// 60 s; a process that is still running then is ended).
//
// Usage: run_verb.exe <command key> <path as hexadecimal UTF-8>
// Exit status: the command's, 98 when the command could not be read or
// started, 99 when it did not end in time.
// The path travels in hexadecimal so that no code page between the test
// script and this program can change a character of it.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring widen(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string unhex(const wchar_t* hex) {
    std::string out;
    for (; hex[0] != 0 && hex[1] != 0; hex += 2) {
        wchar_t pair[3] = {hex[0], hex[1], 0};
        out += static_cast<char>(wcstoul(pair, nullptr, 16));
    }
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 98;
    wchar_t command[4096];
    DWORD bytes = sizeof command;
    if (RegGetValueW(HKEY_CURRENT_USER, argv[1], nullptr, RRF_RT_REG_SZ, nullptr, command,
                     &bytes) != ERROR_SUCCESS) {
        std::fprintf(stderr, "no command at the key\n");
        return 98;
    }
    std::wstring line = command;
    std::wstring path = widen(unhex(argv[2]));
    for (const wchar_t* placeholder : {L"%1", L"%V"}) {
        if (auto at = line.find(placeholder); at != std::wstring::npos) line.replace(at, 2, path);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
        return 98;
    }
    DWORD status = 99;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &status);
    } else {
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
