// The tray window's replacement procedure, against a real window of the tray
// facility's class.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "winconsole/console.h"

namespace winconsole {
namespace {

std::vector<LPARAM> seenByOriginal;

LRESULT CALLBACK originalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 1) {
        seenByOriginal.push_back(lParam);
        return 7;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(SubclassSystrayWindow, LeftClicksCallBackAndEveryNoticeReachesTheTray) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = originalProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SystrayClass";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND window = CreateWindowExW(0, L"SystrayClass", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) GTEST_SKIP() << "no display to create windows on (run under Xvfb)";

    int clicks = 0;
    SubclassSystrayWindow([&] { ++clicks; });
    // The replacement is installed by a background search; wait for it,
    // within the search's own limit.
    for (int i = 0; i < 100; ++i) {
        if (GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&originalProc) &&
            SendMessageW(window, WM_USER + 1, 0, 0) == 7) {
            break;
        }
        Sleep(50);
    }
    seenByOriginal.clear();

    const LPARAM notices[] = {513, 514, 515, 516, 517, 514 | (1 << 16)};
    for (LPARAM lParam : notices) {
        EXPECT_EQ(SendMessageW(window, WM_USER + 1, 0, lParam), 7);
    }
    EXPECT_EQ(clicks, 2);  // 514 and 515 only; lParam is compared whole
    EXPECT_EQ(seenByOriginal, std::vector<LPARAM>(std::begin(notices), std::end(notices)));

    int replaced = 0;
    SubclassSystrayWindow([&] { ++replaced; });
    SendMessageW(window, WM_USER + 1, 0, 514);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(clicks, 2);
    DestroyWindow(window);
}

// The console made for the server has no close command: closing it would
// end the server with no word.
TEST(LockCloseButton, TakesTheCloseCommandOutOfTheSystemMenu) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) GTEST_SKIP() << "no display to create windows on (run under Xvfb)";
    HMENU menu = GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
    LockCloseButton(reinterpret_cast<std::uintptr_t>(window));
    EXPECT_EQ(GetMenuState(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND),
              static_cast<UINT>(-1));
    EXPECT_NE(GetMenuState(GetSystemMenu(window, FALSE), SC_MINIMIZE, MF_BYCOMMAND),
              static_cast<UINT>(-1));
    DestroyWindow(window);
}

}  // namespace
}  // namespace winconsole
