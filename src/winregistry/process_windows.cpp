/*
 * Starts a helper program on Windows. It resolves the program to a full path on the PATH and
 * builds its command line from the arguments. The child gets an inheritable handle to the null
 * device for all three standard streams, and a handle list restricts inheritance to that one
 * handle. If the system refuses the list, the start is retried with ordinary inheritance. The
 * launcher waits for the child only when asked, and always closes the process and thread handles.
 */
#include <windows.h>

#include <vector>

#include "base/utf16.h"
#include "winregistry/process.h"
#include "winregistry/toast.h"

namespace winregistry {
namespace {

// The program's full path, searched on the PATH only (not in the current
// folder, where anyone could place a program of that name).
std::wstring findOnPath(std::string_view program) {
    // With no buffer, the call returns the size needed including the terminating NUL. The second
    // call returns the length without it, so the resize trims the NUL.
    DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n == 0) return {};
    std::wstring path(n, L'\0');
    n = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
    std::wstring name = base::Widen(program);
    wchar_t found[MAX_PATH * 4];
    // SearchPathW appends ".exe" only when the name has no extension of its own.
    DWORD len = SearchPathW(path.c_str(), name.c_str(), L".exe",
                            static_cast<DWORD>(std::size(found)), found, nullptr);
    // A result at least as large as the buffer is the size SearchPathW would need, so the name is
    // treated as not found.
    if (len == 0 || len >= std::size(found)) return {};
    return std::wstring(found, len);
}

}  // namespace

bool LaunchProcess(std::string_view program, const std::vector<std::string>& args,
                   const LaunchOptions& options) {
    std::wstring exe = findOnPath(program);
    if (exe.empty()) return false;
    // CreateProcessW may write into the command line, so it needs this writable copy rather than a
    // literal.
    std::wstring commandLine = base::Widen(WindowsCommandLine(program, args));

    // The handle must be inheritable, or the child could not receive it as its standard streams.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) return false;

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof(info);
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = null;
    info.StartupInfo.hStdOutput = null;
    info.StartupInfo.hStdError = null;
    DWORD flags = 0;
    if (options.window == Window::kHidden) {
        info.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        info.StartupInfo.wShowWindow = SW_HIDE;
        flags |= CREATE_NO_WINDOW;
    }

    // Only the null device is handed to the child; in particular not the
    // server's sockets, which would keep the port busy after we quit.
    std::vector<char> attributeBuffer;
    SIZE_T size = 0;
    // This sizing call is expected to fail and only fills in size. A size of 0 leaves haveList
    // false.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeBuffer.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    bool haveList = size != 0 && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &null,
                                              sizeof(null), nullptr, nullptr);
    if (haveList) {
        info.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION process{};
    // Inheritance must be TRUE for the standard handles to reach the child. When the list is in
    // use, it limits what is inherited to the null handle.
    BOOL started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                  nullptr, nullptr, &info.StartupInfo, &process);
    if (!started && haveList) {
        // Systems that refuse the handle list still get the process, with
        // the ordinary inheritance.
        info.StartupInfo.cb = sizeof(STARTUPINFOW);
        started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 flags & ~EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &info.StartupInfo, &process);
    }
    if (haveList) DeleteProcThreadAttributeList(list);
    // The child holds its own copy, so the parent's handle can be closed once creation has been
    // tried.
    CloseHandle(null);
    if (!started) return false;
    // Waiting does not read the exit code, so success only means the program was started.
    if (options.wait == Wait::kUntilExit) WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace winregistry
