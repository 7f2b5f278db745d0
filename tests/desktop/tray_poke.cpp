// Test helper for the Windows tray: finds the program's hidden tray window,
// opens its menu the way the shell does (a WM_USER+1 notice carrying
// WM_RBUTTONUP), prints the open menu's items one per line (a disabled item
// marked with "[disabled] ", a separator as "-") when this process can read
// them (Wine keeps menus per process), and chooses the item by its command
// identifier (the tray numbers its entries 1000, 1001, ... in menu order).
//
// Usage: tray_poke.exe <command id>    exit status 0 when the menu opened

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
HWND findMenuWindow() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND window, LPARAM out) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 63);
            if (std::wstring(name) == L"#32768" && IsWindowVisible(window)) {
                *reinterpret_cast<HWND*>(out) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tray_poke.exe <command id>\n");
        return 2;
    }
    HWND tray = poll([] { return FindWindowW(L"SystrayClass", nullptr); });
    if (tray == nullptr) {
        std::printf("no tray window\n");
        return 1;
    }
    HMENU menu = nullptr;
    for (int attempt = 0; attempt < 5 && menu == nullptr; ++attempt) {
        PostMessageW(tray, WM_USER + 1, 0, WM_RBUTTONUP);
        HWND popup = poll([] { return findMenuWindow(); });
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
        std::printf("%s%s\n", (info.fState & MFS_DISABLED) ? "[disabled] " : "", text.c_str());
    }
    std::printf("menu open\n");
    std::fflush(stdout);
    // As the menu does when the item is clicked.
    PostMessageW(tray, WM_COMMAND, chosen, 0);
    return 0;
}
