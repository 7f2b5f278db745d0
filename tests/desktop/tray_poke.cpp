// Test helper for the Windows tray: finds the program's hidden tray window,
// opens its menu the way the shell does (a WM_USER+1 notice carrying
// WM_RBUTTONUP), prints the open menu's items one per line (a disabled item
// marked with "[disabled] ", a separator as "-") when this process can read
// them (Wine keeps menus per process), and chooses the item by its command
// identifier (the tray numbers its entries 1000, 1001, ... in menu order).
//
// With a second argument, also writes a picture of the screen around the open
// menu to that file (binary PPM) before choosing. With "--window CLASS
// [TITLE]" instead, waits (bounded) for a visible top-level window of that
// class (and title) to appear after choosing, choosing again every two seconds in case the click
// met a busy program, and prints "window CLASS: TITLE" or "no window CLASS".
//
// Usage: tray_poke.exe <command id> [menu.ppm | --window CLASS [TITLE]]
// Exit status 0 when the menu opened (and the window appeared).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "find_window.h"

namespace {

constexpr UINT kMenuGetHmenu = 0x01E1;  // MN_GETHMENU

std::string narrow(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

template <typename F>
auto poll(F find) {
    for (int i = 0; i < 200; ++i) {
        if (auto found = find()) return found;
        Sleep(100);
    }
    return decltype(find())();
}

// The open pop-up menu: a visible top-level window of the menu class.
HWND findMenuWindow() { return findWindowOfClass(L"#32768"); }

// Copies the screen's pixels inside `area` into a binary PPM file.
bool capture(RECT area, const char* path) {
    int width = area.right - area.left, height = area.bottom - area.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    GdiFlush();
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    auto* pixels = static_cast<unsigned char*>(bits);
    for (int p = 0; p < width * height; ++p) {
        unsigned char rgb[3] = {pixels[4 * p + 2], pixels[4 * p + 1], pixels[4 * p]};
        std::fwrite(rgb, 1, 3, out);
    }
    std::fclose(out);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool waitWindow = (argc == 4 || argc == 5) && std::string(argv[2]) == "--window";
    if (argc != 2 && argc != 3 && !waitWindow) {
        std::fprintf(stderr,
                     "usage: tray_poke.exe <command id> [menu.ppm | --window CLASS [TITLE]]\n");
        return 2;
    }
    HWND tray = poll([] { return FindWindowW(L"SystrayClass", nullptr); });
    if (tray == nullptr) {
        std::printf("no tray window\n");
        return 1;
    }
    HMENU menu = nullptr;
    HWND popup = nullptr;
    for (int attempt = 0; attempt < 5 && menu == nullptr; ++attempt) {
        PostMessageW(tray, WM_USER + 1, 0, WM_RBUTTONUP);
        popup = poll([] { return findMenuWindow(); });
        if (popup != nullptr)
            menu = reinterpret_cast<HMENU>(SendMessageW(popup, kMenuGetHmenu, 0, 0));
    }
    if (menu == nullptr) {
        std::printf("the menu did not open\n");
        return 1;
    }
    UINT chosen = static_cast<UINT>(std::atoi(argv[1]));
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
        wchar_t title[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = title;
        info.cch = 255;
        GetMenuItemInfoW(menu, i, TRUE, &info);
        if (info.fType & MFT_SEPARATOR) {
            std::printf("-\n");
            continue;
        }
        std::string text = narrow(title);
        std::printf("%s%s%s\n", (info.fState & MFS_DISABLED) ? "[disabled] " : "",
                    (info.fState & MFS_CHECKED) ? "[x] " : "", text.c_str());
    }
    std::printf("menu open\n");
    std::fflush(stdout);
    if (argc == 3) {
        Sleep(500);  // the menu's first paint
        RECT area{};
        GetWindowRect(popup, &area);
        InflateRect(&area, 24, 24);
        RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        IntersectRect(&area, &area, &screen);
        if (!capture(area, argv[2])) std::printf("no picture\n");
    }
    // As the menu does when the item is clicked.
    PostMessageW(tray, WM_COMMAND, chosen, 0);
    if (!waitWindow) return 0;
    const std::string cls = argv[3], title = argc == 5 ? argv[4] : "";
    const std::wstring wide(cls.begin(), cls.end()), wideTitle(title.begin(), title.end());
    for (int tick = 1; tick <= 200; ++tick) {
        if (HWND window = findWindowOfClass(wide, wideTitle)) {
            wchar_t title[256] = {};
            GetWindowTextW(window, title, 255);
            std::printf("window %s: %s\n", cls.c_str(), narrow(title).c_str());
            return 0;
        }
        Sleep(100);
        if (tick % 20 == 0) {
            // The menu closed with the first choice; choosing again is a
            // command like the menu's.
            PostMessageW(tray, WM_COMMAND, chosen, 0);
        }
    }
    std::printf("no window %s\n", cls.c_str());
    return 1;
}
