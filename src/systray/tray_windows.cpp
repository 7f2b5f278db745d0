// The tray facility on Windows: an icon in the notification area
// (Shell_NotifyIconW) owned by a hidden top-level window of class
// "SystrayClass", whose pop-up menu opens at the cursor on a left or right
// click. Menu and icon updates go straight to the menu handle and the shell,
// which may be called from any thread; a mutex keeps them in order.

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/utf16.h"
#include "systray/tray.h"
#include "winregistry/app_entry.h"

namespace systray {
namespace {

using base::Widen;

constexpr wchar_t kWindowClass[] = L"SystrayClass";
constexpr UINT kTrayMessage = WM_USER + 1;
constexpr UINT kQuitMessage = WM_APP + 1;
constexpr UINT kShowCodeMessage = WM_APP + 2;
constexpr wchar_t kCodeWindowClass[] = L"ZentQRCodeWindow";
constexpr UINT kIconId = 1;
// Menu command identifiers are kFirstCommand plus the entry's position.
constexpr UINT kFirstCommand = 1000;

class Win32Tray;
std::atomic<Win32Tray*> activeTray{nullptr};

class Win32Tray : public TrayFacility {
 public:
    ~Win32Tray() override {
        if (icon_ != nullptr) DestroyIcon(icon_);
        if (menu_ != nullptr) DestroyMenu(menu_);
    }

    void Run(std::function<void()> onReady, std::function<void()> onExit) override {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &Win32Tray::windowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kWindowClass;
        RegisterClassExW(&wc);  // fails harmlessly when already registered
        activeTray.store(this);
        // A hidden top-level window (not a message-only one), so that it can
        // be found by its class name.
        HWND window =
            CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
        if (window == nullptr) {
            // Without a window there is no tray; the server serves on.
            Sleep(INFINITE);
        }
        taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
        {
            std::lock_guard lock(mu_);
            menu_ = CreatePopupMenu();
            notify_.cbSize = sizeof(notify_);
            notify_.hWnd = window;
            notify_.uID = kIconId;
            notify_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
            notify_.uCallbackMessage = kTrayMessage;
            notify_.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
            if (notify_.hIcon == nullptr) notify_.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
            Shell_NotifyIconW(NIM_ADD, &notify_);
        }
        window_.store(window);
        std::thread ready(std::move(onReady));
        if (quitRequested_.load()) PostMessageW(window, kQuitMessage, 0, 0);

        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        ready.join();
        onExit();
        Clicks().Close();
        activeTray.store(nullptr);
    }

    void SetIcon(std::span<const std::uint8_t> ico) override {
        HICON icon = iconFromIco(ico, GetSystemMetrics(SM_CXSMICON));
        if (icon == nullptr) return;
        std::lock_guard lock(mu_);
        if (icon_ != nullptr) DestroyIcon(icon_);
        icon_ = icon;
        notify_.hIcon = icon;
        notify_.uFlags = NIF_ICON;
        Shell_NotifyIconW(NIM_MODIFY, &notify_);
    }

    void SetTooltip(std::string_view text) override {
        std::wstring wide = Widen(text);
        std::lock_guard lock(mu_);
        std::memset(notify_.szTip, 0, sizeof(notify_.szTip));
        wcsncpy(notify_.szTip, wide.c_str(), std::size(notify_.szTip) - 1);
        notify_.uFlags = NIF_TIP;
        Shell_NotifyIconW(NIM_MODIFY, &notify_);
    }

    ItemId AddItem(std::string_view title, std::string_view /*tooltip*/) override {
        // The pop-up menu shows no item tooltips.
        std::wstring wide = Widen(title);
        std::lock_guard lock(mu_);
        ItemId id = entries_++;
        AppendMenuW(menu_, MF_STRING, kFirstCommand + static_cast<UINT>(id), wide.c_str());
        return id;
    }

    ItemId AddCheckItem(std::string_view title, std::string_view tooltip, bool checked) override {
        ItemId id = AddItem(title, tooltip);
        SetItemChecked(id, checked);
        return id;
    }

    void SetItemChecked(ItemId item, bool checked) override {
        std::lock_guard lock(mu_);
        CheckMenuItem(menu_, kFirstCommand + static_cast<UINT>(item),
                      MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    }

    void DisableItem(ItemId item) override {
        std::lock_guard lock(mu_);
        EnableMenuItem(menu_, kFirstCommand + static_cast<UINT>(item), MF_BYCOMMAND | MF_GRAYED);
    }

    void SetItemTitle(ItemId item, std::string_view title) override {
        std::wstring wide = Widen(title);
        std::lock_guard lock(mu_);
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_STRING;
        info.dwTypeData = wide.data();
        SetMenuItemInfoW(menu_, kFirstCommand + static_cast<UINT>(item), FALSE, &info);
    }

    void AddSeparator() override {
        std::lock_guard lock(mu_);
        ++entries_;
        AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    }

    void ShowCode(std::string_view title, const qr::Symbol& code,
                  std::string_view caption) override {
        {
            std::lock_guard lock(mu_);
            code_ = {Widen(title), code, Widen(caption)};
        }
        // The window belongs to the thread of the message loop.
        if (HWND window = window_.load(); window != nullptr) {
            PostMessageW(window, kShowCodeMessage, 0, 0);
        }
    }

    void Quit() override {
        if (quitRequested_.exchange(true)) return;
        HWND window = window_.load();
        if (window == nullptr) return;  // Run posts the request once the window exists
        // An open pop-up menu runs its own loop, which would swallow the
        // quit: close the menu first.
        if (menuOpen_.load()) PostMessageW(window, WM_CANCELMODE, 0, 0);
        PostMessageW(window, kQuitMessage, 0, 0);
    }

 private:
    // The image of the ICO file that best fits `size` pixels: the smallest
    // at least that large, else the largest.
    static HICON iconFromIco(std::span<const std::uint8_t> ico, int size) {
        std::optional<winregistry::IcoImage> best;
        for (const winregistry::IcoImage& image : winregistry::IcoImages(ico)) {
            bool better =
                !best ||
                (image.width >= size && (best->width < size || image.width < best->width)) ||
                (best->width < size && image.width > best->width);
            if (better) best = image;
        }
        if (!best) return nullptr;
        return CreateIconFromResourceEx(const_cast<BYTE*>(best->png.data()),
                                        static_cast<DWORD>(best->png.size()), TRUE, 0x00030000,
                                        best->width, best->width, LR_DEFAULTCOLOR);
    }

    void showMenu(HWND window) {
        POINT cursor{};
        GetCursorPos(&cursor);
        // The menu closes when the user clicks elsewhere only if our window
        // is in the foreground.
        SetForegroundWindow(window);
        menuOpen_.store(true);
        TrackPopupMenu(menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_LEFTALIGN, cursor.x, cursor.y,
                       0, window, nullptr);
        menuOpen_.store(false);
        PostMessageW(window, WM_NULL, 0, 0);
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        Win32Tray* tray = activeTray.load();
        if (tray == nullptr) return DefWindowProcW(window, message, wParam, lParam);
        if (message == kTrayMessage) {
            if (lParam == WM_LBUTTONUP || lParam == WM_RBUTTONUP) tray->showMenu(window);
            return 0;
        }
        if (message == WM_COMMAND && HIWORD(wParam) == 0) {
            int id = static_cast<int>(LOWORD(wParam)) - static_cast<int>(kFirstCommand);
            if (id >= 0) (void)tray->Clicks().Offer(id);
            return 0;
        }
        if (message == kShowCodeMessage) {
            tray->openCodeWindow();
            return 0;
        }
        if (message == kQuitMessage) {
            {
                std::lock_guard lock(tray->mu_);
                Shell_NotifyIconW(NIM_DELETE, &tray->notify_);
            }
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        if (message == tray->taskbarCreated_ && message != 0) {
            // Explorer restarted: the icon has to be added again.
            std::lock_guard lock(tray->mu_);
            NOTIFYICONDATAW again = tray->notify_;
            again.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
            Shell_NotifyIconW(NIM_ADD, &again);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // What the code window shows.
    struct CodePicture {
        std::wstring title;
        qr::Symbol code;
        std::wstring caption;
    };

    // Module size and margins follow the screen's scale (the program is
    // aware of it), so the code stays sharp and large enough to scan.
    static int scaled(int pixels) {
        HDC screen = GetDC(nullptr);
        int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
        if (screen != nullptr) ReleaseDC(nullptr, screen);
        return MulDiv(pixels, dpi > 0 ? dpi : 96, 96);
    }

    // Replaces the code window shown before, on the loop's thread.
    void openCodeWindow() {
        CodePicture picture;
        {
            std::lock_guard lock(mu_);
            picture = code_;
        }
        if (codeWindow_ != nullptr) DestroyWindow(codeWindow_);
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &Win32Tray::codeWindowProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kCodeWindowClass;
        RegisterClassExW(&wc);  // fails harmlessly when already registered
        const int side = (picture.code.size + 8) * scaled(6);
        RECT frame{0, 0, side, side + scaled(40)};
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        AdjustWindowRectEx(&frame, style, FALSE, 0);
        codeWindow_ =
            CreateWindowExW(WS_EX_TOPMOST, kCodeWindowClass, picture.title.c_str(), style,
                            CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
        if (codeWindow_ == nullptr) return;
        shownCode_ = std::move(picture);
        ShowWindow(codeWindow_, SW_SHOWNORMAL);
        SetForegroundWindow(codeWindow_);
    }

    void paintCode(HWND window) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        const int module = scaled(6);
        const int quiet = 4 * module;
        HBRUSH dark = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        for (int y = 0; y < shownCode_.code.size; ++y) {
            for (int x = 0; x < shownCode_.code.size; ++x) {
                if (!shownCode_.code.Dark(x, y)) continue;
                RECT cell{quiet + x * module, quiet + y * module, quiet + (x + 1) * module,
                          quiet + (y + 1) * module};
                FillRect(dc, &cell, dark);
            }
        }
        RECT client;
        GetClientRect(window, &client);
        client.top = client.bottom - scaled(40);
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, shownCode_.caption.c_str(), -1, &client,
                  DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        EndPaint(window, &paint);
    }

    static LRESULT CALLBACK codeWindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
        Win32Tray* tray = activeTray.load();
        if (tray != nullptr && message == WM_PAINT) {
            tray->paintCode(window);
            return 0;
        }
        if (tray != nullptr && message == WM_DESTROY && tray->codeWindow_ == window) {
            tray->codeWindow_ = nullptr;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // Recursive: a shell call made under the lock may dispatch a sent message
    // to our window, whose handling can come back here on the same thread.
    std::recursive_mutex mu_;
    HMENU menu_ = nullptr;
    HICON icon_ = nullptr;
    NOTIFYICONDATAW notify_{};
    ItemId entries_ = 0;
    UINT taskbarCreated_ = 0;
    std::atomic<HWND> window_{nullptr};
    std::atomic<bool> quitRequested_{false};
    std::atomic<bool> menuOpen_{false};
    CodePicture code_;           // the latest request, under mu_
    CodePicture shownCode_;      // what the window paints; the loop's thread only
    HWND codeWindow_ = nullptr;  // the loop's thread only
};

}  // namespace

std::unique_ptr<TrayFacility> NewSystemTray() { return std::make_unique<Win32Tray>(); }

// The notification area is part of every Windows desktop.
std::string TrayUnavailableReason() { return ""; }

}  // namespace systray
