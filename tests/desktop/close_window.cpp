// Test helper: closes a window the way its close button or Alt+F4 does.
// Finds a visible top-level window of the class given (waiting for it up to
// 20 s), posts it WM_SYSCOMMAND with SC_CLOSE and waits up to 20 s for it to
// go. Prints "closed", "still open" or "no window".
//
// Usage: close_window.exe <window class>   exit status 0 when it closed

#include <windows.h>

#include <cstdio>
#include <string>

#include "find_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: close_window.exe <window class>\n");
        return 2;
    }
    const std::string cls = argv[1];
    const std::wstring wide(cls.begin(), cls.end());
    HWND window = nullptr;
    for (int i = 0; i < 200 && window == nullptr; ++i) {
        window = findWindowOfClass(wide);
        if (window == nullptr) Sleep(100);
    }
    if (window == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    for (int i = 0; i < 200; ++i) {
        if (!IsWindow(window)) {
            std::printf("closed\n");
            return 0;
        }
        Sleep(100);
    }
    std::printf("still open\n");
    return 1;
}
