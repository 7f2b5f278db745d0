#pragma once

// Shared by the Windows test helpers: finding a top-level window.

#include <windows.h>

#include <string>

// A visible top-level window of class `name` (and title `title`, unless empty).
inline HWND findWindowOfClass(const std::wstring& name, const std::wstring& title = L"") {
    struct Search {
        const std::wstring* name;
        const std::wstring* title;
        HWND found;
    } search{&name, &title, nullptr};
    EnumWindows(
        [](HWND window, LPARAM out) -> BOOL {
            auto* s = reinterpret_cast<Search*>(out);
            wchar_t cls[128] = {}, text[256] = {};
            GetClassNameW(window, cls, 127);
            GetWindowTextW(window, text, 255);
            if (*s->name == cls && (s->title->empty() || *s->title == text) &&
                IsWindowVisible(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
