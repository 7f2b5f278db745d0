// Test helper for the Windows tray: finds the program's hidden tray window,
// opens its menu the way the shell does (a WM_USER+1 notice carrying
// WM_RBUTTONUP), prints the open menu's items one per line (a disabled item
// marked with "[disabled] ", a separator as "-"), and chooses the item whose
// title is given.
//
// Usage: tray_poke.exe <item title>    exit status 0 when the item was chosen

#include <windows.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tray_poke.exe <item title>\n");
        return 2;
    }
    HWND tray = poll([] { return FindWindowW(L"SystrayClass", nullptr); });
    if (tray == nullptr) {
        std::fprintf(stderr, "no tray window\n");
        return 1;
    }
    HMENU menu = nullptr;
    for (int attempt = 0; attempt < 5 && menu == nullptr; ++attempt) {
        PostMessageW(tray, WM_USER + 1, 0, WM_RBUTTONUP);
        HWND popup = poll([] { return FindWindowW(L"#32768", nullptr); });
        if (popup != nullptr)
            menu = reinterpret_cast<HMENU>(SendMessageW(popup, kMenuGetHmenu, 0, 0));
    }
    if (menu == nullptr) {
        std::fprintf(stderr, "the menu did not open\n");
        return 1;
    }
    UINT chosen = 0;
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
        if (text == argv[1]) chosen = info.wID;
    }
    std::fflush(stdout);
    if (chosen == 0) return 1;
    // As the menu does when the item is clicked.
    PostMessageW(tray, WM_COMMAND, chosen, 0);
    return 0;
}
