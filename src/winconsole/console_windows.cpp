// The console window on Windows, through kernel32 and user32 functions that
// are looked up by name at first use, from the system directory only (a DLL
// of the same name beside the executable is never loaded).

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "winconsole/console.h"

namespace winconsole {
namespace {

constexpr DWORD kAttachParentProcess = static_cast<DWORD>(-1);
constexpr int kSwHide = 0;
constexpr int kSwShow = 5;
constexpr int kSwRestore = 9;
constexpr int kGwlpWndProc = -4;
constexpr UINT kTrayCallbackMessage = WM_USER + 1;
constexpr LPARAM kLButtonUp = 514;
constexpr LPARAM kLButtonDblClk = 515;
constexpr wchar_t kConsoleTitle[] = L"ZENT Share Console";
constexpr wchar_t kTrayWindowClass[] = L"SystrayClass";
constexpr int kWindowSearchAttempts = 50;
constexpr auto kWindowSearchInterval = std::chrono::milliseconds(100);

struct Api {
    HWND(WINAPI* GetConsoleWindow)() = nullptr;
    BOOL(WINAPI* AllocConsole)() = nullptr;
    BOOL(WINAPI* AttachConsole)(DWORD) = nullptr;
    BOOL(WINAPI* SetConsoleTitleW)(LPCWSTR) = nullptr;
    BOOL(WINAPI* ShowWindow)(HWND, int) = nullptr;
    BOOL(WINAPI* IsWindowVisible)(HWND) = nullptr;
    BOOL(WINAPI* SetForegroundWindow)(HWND) = nullptr;
    HWND(WINAPI* FindWindowW)(LPCWSTR, LPCWSTR) = nullptr;
    LONG_PTR(WINAPI* SetWindowLongPtrW)(HWND, int, LONG_PTR) = nullptr;
    LONG(WINAPI* SetWindowLongW)(HWND, int, LONG) = nullptr;
    LRESULT(WINAPI* CallWindowProcW)(WNDPROC, HWND, UINT, WPARAM, LPARAM) = nullptr;
    HMENU(WINAPI* GetSystemMenu)(HWND, BOOL) = nullptr;
    BOOL(WINAPI* DeleteMenu)(HMENU, UINT, UINT) = nullptr;
    BOOL(WINAPI* DrawMenuBar)(HWND) = nullptr;
};

template <typename F>
void resolve(HMODULE module, const char* name, F& fn) {
    if (module != nullptr) {
        fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }
}

const Api& api() {
    static const Api instance = [] {
        Api a;
        HMODULE kernel32 = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        resolve(kernel32, "GetConsoleWindow", a.GetConsoleWindow);
        resolve(kernel32, "AllocConsole", a.AllocConsole);
        resolve(kernel32, "AttachConsole", a.AttachConsole);
        resolve(kernel32, "SetConsoleTitleW", a.SetConsoleTitleW);
        resolve(user32, "ShowWindow", a.ShowWindow);
        resolve(user32, "IsWindowVisible", a.IsWindowVisible);
        resolve(user32, "SetForegroundWindow", a.SetForegroundWindow);
        resolve(user32, "FindWindowW", a.FindWindowW);
        resolve(user32, "SetWindowLongPtrW", a.SetWindowLongPtrW);
        resolve(user32, "SetWindowLongW", a.SetWindowLongW);
        resolve(user32, "CallWindowProcW", a.CallWindowProcW);
        resolve(user32, "GetSystemMenu", a.GetSystemMenu);
        resolve(user32, "DeleteMenu", a.DeleteMenu);
        resolve(user32, "DrawMenuBar", a.DrawMenuBar);
        return a;
    }();
    return instance;
}

// The console the server shows belongs to a process of its own, this
// executable started with kHostVariable naming a pipe: closing a console ends
// the processes attached to it (Wine's console host does so even when the
// close command is gone), and so only that process ends. It reads what the
// server prints from the pipe until the server goes; the server shows and
// hides its window, and makes a new one when it has gone.
constexpr wchar_t kHostVariable[] = L"ZENT_CONSOLE_PIPE";
// How long a host that starts has to connect and name its window.
constexpr DWORD kHostStartMs = 10000;

struct Host {
    std::mutex mu;
    HANDLE pipe = INVALID_HANDLE_VALUE;  // the server's end, overlapped
    HWND window = nullptr;

    // Under mu. Forgets a host whose window has gone.
    void forgetIfGone() {
        if (window != nullptr && IsWindow(window)) return;
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
        window = nullptr;
    }
};
Host& host() {
    static Host h;
    return h;
}

// Finishes an overlapped operation on `pipe` that returned `started`:
// waits for it, or for `process` to end, at most kHostStartMs; false on
// failure or timeout (the operation is then cancelled). `done` gets the
// bytes moved.
bool finish(HANDLE pipe, OVERLAPPED& op, BOOL started, HANDLE process, DWORD* done = nullptr) {
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (done != nullptr) *done = 0;
    // A client that connected before the server waited for it.
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) return false;
    DWORD bytes = 0;
    if (error == ERROR_IO_PENDING) {
        HANDLE events[] = {op.hEvent, process};
        const DWORD count = process != nullptr ? 2 : 1;
        if (WaitForMultipleObjects(count, events, FALSE, kHostStartMs) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &op);
            GetOverlappedResult(pipe, &op, &bytes, TRUE);
            return false;
        }
    }
    if (!GetOverlappedResult(pipe, &op, &bytes, TRUE)) return false;
    if (done != nullptr) *done = bytes;
    return true;
}

// Writes all of `text` to the host; false when it has gone.
bool sendToHost(HANDLE pipe, std::string_view text) {
    OVERLAPPED op{};
    op.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool ok = true;
    while (ok && !text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 16));
        ResetEvent(op.hEvent);
        ok = finish(pipe, op, WriteFile(pipe, text.data(), chunk, nullptr, &op), nullptr,
                    &written) &&
             written > 0;
        text.remove_prefix(written);
    }
    CloseHandle(op.hEvent);
    return ok;
}

// Starts a host and learns its window; under host().mu. The environment
// names the pipe; no handle is inherited (the server's sockets stay its own).
void startHost(const std::string& replay) {
    Host& h = host();
    wchar_t exe[32768];
    DWORD length = GetModuleFileNameW(nullptr, exe, 32768);
    if (length == 0 || length >= 32768) return;
    const std::wstring name = L"\\\\.\\pipe\\zent-console-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1 << 16, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return;

    // This process's environment with the pipe's name added.
    std::wstring environment;
    if (wchar_t* block = GetEnvironmentStringsW(); block != nullptr) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
            environment.append(entry).push_back(L'\0');
        }
        FreeEnvironmentStringsW(block);
    }
    environment.append(std::wstring(kHostVariable) + L"=" + name).push_back(L'\0');
    environment.push_back(L'\0');

    std::wstring commandLine = L"\"" + std::wstring(exe, length) + L"\"";
    // Hidden until the server shows it, by which time it carries its title.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe, commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                        &process)) {
        CloseHandle(pipe);
        return;
    }
    OVERLAPPED op{};
    op.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::uint64_t window = 0;
    DWORD got = 0;
    bool ok = finish(pipe, op, ConnectNamedPipe(pipe, &op), process.hProcess);
    ResetEvent(op.hEvent);
    ok = ok &&
         finish(pipe, op, ReadFile(pipe, &window, sizeof window, nullptr, &op), process.hProcess,
                &got) &&
         got == sizeof window && window != 0;
    CloseHandle(op.hEvent);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!ok) {
        CloseHandle(pipe);
        return;
    }
    h.pipe = pipe;
    h.window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    // It shows what the server printed before it existed.
    if (!sendToHost(pipe, replay)) h.forgetIfGone();
}

// The console to show: the one this process is attached to (its parent's),
// else the host's, when there is one.
HWND consoleWindow() {
    if (HWND own = api().GetConsoleWindow != nullptr ? api().GetConsoleWindow() : nullptr) {
        return own;
    }
    Host& h = host();
    std::lock_guard lock(h.mu);
    h.forgetIfGone();
    return h.window;
}

void show(HWND window, int command) {
    if (api().ShowWindow != nullptr) api().ShowWindow(window, command);
}

void bringUp(HWND window) {
    show(window, kSwShow);
    show(window, kSwRestore);
    if (api().SetForegroundWindow != nullptr) api().SetForegroundWindow(window);
}

// Sends standard output and error to the console's output device, when it
// can be opened; otherwise both stay as they were.
void setupConsoleStreams() {
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, out);
    // The C runtime's streams of a GUI program point nowhere; reopen them on
    // the device as well, so printf and std::cout reach the console.
    std::fflush(stdout);
    std::fflush(stderr);
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
    // Our text is UTF-8: paths in any script, the QR code's block characters.
    SetConsoleOutputCP(CP_UTF8);
}

LONG_PTR setWindowLongPtr(HWND window, int index, LONG_PTR value) {
    if (api().SetWindowLongPtrW != nullptr) return api().SetWindowLongPtrW(window, index, value);
    if (api().SetWindowLongW != nullptr) {
        return api().SetWindowLongW(window, index, static_cast<LONG>(value));
    }
    return 0;
}

// The click callback is replaced by each SubclassSystrayWindow call and read
// on the window's thread; a shared_ptr swapped atomically keeps a callback
// alive while it runs.
std::atomic<std::shared_ptr<const std::function<void()>>> iconClickCb;
std::atomic<WNDPROC> origWndProc{nullptr};
std::once_flag subclassOnce;

LRESULT CALLBACK systrayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTrayCallbackMessage && (lParam == kLButtonUp || lParam == kLButtonDblClk)) {
        if (auto callback = iconClickCb.load(); callback && *callback) (*callback)();
    }
    WNDPROC original = origWndProc.load();
    if (original != nullptr && api().CallWindowProcW != nullptr) {
        return api().CallWindowProcW(original, window, message, wParam, lParam);
    }
    return 0;
}

void subclassWhenFound() {
    HWND window = nullptr;
    for (int attempt = 0; attempt < kWindowSearchAttempts; ++attempt) {
        if (api().FindWindowW != nullptr) window = api().FindWindowW(kTrayWindowClass, nullptr);
        if (window != nullptr) break;
        std::this_thread::sleep_for(kWindowSearchInterval);
    }
    if (window == nullptr) return;
    LONG_PTR previous =
        setWindowLongPtr(window, kGwlpWndProc, reinterpret_cast<LONG_PTR>(&systrayWndProc));
    if (previous != 0) origWndProc.store(reinterpret_cast<WNDPROC>(previous));
}

}  // namespace

bool AttachParentConsole() {
    if (api().AttachConsole == nullptr || !api().AttachConsole(kAttachParentProcess)) return false;
    setupConsoleStreams();
    return true;
}

bool HasConsoleWindow() { return true; }

bool IsTerminal() {
    // A handle of our own with read access, which the mode calls need.
    HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    bool console = GetConsoleMode(out, &mode) != 0 &&
                   SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    CloseHandle(out);
    // Only when our standard output goes there too (not into a file or pipe).
    return console && GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

void LockCloseButton(std::uintptr_t window) {
    const Api& a = api();
    if (window == 0 || a.GetSystemMenu == nullptr || a.DeleteMenu == nullptr) return;
    auto hwnd = reinterpret_cast<HWND>(window);
    if (HMENU menu = a.GetSystemMenu(hwnd, FALSE); menu != nullptr) {
        a.DeleteMenu(menu, SC_CLOSE, MF_BYCOMMAND);
        if (a.DrawMenuBar != nullptr) a.DrawMenuBar(hwnd);
    }
}

namespace {

// What Print wrote, for a console made later.
struct Written {
    static constexpr std::size_t kKept = 64 * 1024;
    std::mutex mu;
    std::string text;
};
Written& written() {
    static Written w;
    return w;
}

void writeOut(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Ctrl+C and Ctrl+Break in the host's console hide it rather than end it.
BOOL WINAPI hideOnBreak(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (HWND window = consoleWindow(); window != nullptr) show(window, kSwHide);
    return TRUE;
}

}  // namespace

bool ServeAsConsoleHost() {
    wchar_t name[256];
    DWORD length = GetEnvironmentVariableW(kHostVariable, name, 256);
    if (length == 0 || length >= 256) return false;
    HANDLE pipe =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE || api().AllocConsole == nullptr || !api().AllocConsole()) {
        return true;
    }
    if (api().SetConsoleTitleW != nullptr) api().SetConsoleTitleW(kConsoleTitle);
    SetConsoleCtrlHandler(hideOnBreak, TRUE);
    SetConsoleOutputCP(CP_UTF8);
    HWND window = consoleWindow();
    LockCloseButton(reinterpret_cast<std::uintptr_t>(window));
    const auto named = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
    DWORD written = 0;
    if (!WriteFile(pipe, &named, sizeof named, &written, nullptr)) return true;
    HANDLE out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    // Until the server goes (or closes its end).
    char buffer[1 << 14];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        WriteFile(out, buffer, got, &written, nullptr);
    }
    return true;
}

std::uintptr_t EnsureConsole() {
    if (HWND existing = consoleWindow(); existing != nullptr) {
        return reinterpret_cast<std::uintptr_t>(existing);
    }
    Written& w = written();
    std::lock_guard printing(w.mu);
    Host& h = host();
    std::lock_guard lock(h.mu);
    if (h.window == nullptr) startHost(w.text);
    return reinterpret_cast<std::uintptr_t>(h.window);
}

void Print(std::string_view text) {
    Written& w = written();
    std::lock_guard lock(w.mu);
    writeOut(text);
    w.text += text;
    if (w.text.size() > Written::kKept) w.text.erase(0, w.text.size() - Written::kKept);
    Host& h = host();
    std::lock_guard hostLock(h.mu);
    if (h.pipe != INVALID_HANDLE_VALUE && !sendToHost(h.pipe, text)) h.forgetIfGone();
}

void HideConsole() {
    if (HWND window = consoleWindow(); window != nullptr) show(window, kSwHide);
}

void ShowConsole() {
    auto window = reinterpret_cast<HWND>(EnsureConsole());
    if (window != nullptr) bringUp(window);
}

void ToggleConsole() {
    HWND window = consoleWindow();
    if (window == nullptr) {
        ShowConsole();
    } else if (IsConsoleVisible()) {
        show(window, kSwHide);
    } else {
        bringUp(window);
    }
}

bool IsConsoleVisible() {
    HWND window = consoleWindow();
    return window != nullptr && api().IsWindowVisible != nullptr &&
           api().IsWindowVisible(window) != 0;
}

void SubclassSystrayWindow(std::function<void()> onIconClick) {
    iconClickCb.store(std::make_shared<const std::function<void()>>(std::move(onIconClick)));
    std::call_once(subclassOnce, [] { std::thread(subclassWhenFound).detach(); });
}

}  // namespace winconsole
