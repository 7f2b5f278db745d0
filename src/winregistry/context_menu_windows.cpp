// The program's entries in the current user's registry, through advapi32:
// the context menu and the start at sign-in.

#include <windows.h>

#include <vector>

#include "base/utf16.h"
#include "winregistry/app_entry.h"
#include "winregistry/autostart.h"
#include "winregistry/context_menu.h"
#include "winregistry/win32.h"

namespace winregistry {
namespace {

// RegistryStore over advapi32, every path relative to HKEY_CURRENT_USER and widened from UTF-8; a
// Key carries the HKEY cast to an integer, and each non-success LSTATUS becomes a WindowsError.
class Win32RegistryStore : public RegistryStore {
 public:
    base::Result<Key> CreateKey(std::string_view path) override {
        HKEY key = nullptr;
        // Creates missing parent keys on the way and opens the key when it already exists, which
        // is what lets a repeated install succeed.
        LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, base::Widen(path).c_str(), 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return std::unexpected(WindowsError(static_cast<DWORD>(rc)));
        return reinterpret_cast<Key>(key);
    }

    base::Status SetStringValue(Key key, std::string_view name, std::string_view data) override {
        std::wstring wide = base::Widen(data);
        // REG_SZ: the size counts the terminating NUL.
        DWORD bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
        LSTATUS rc = RegSetValueExW(reinterpret_cast<HKEY>(key), base::Widen(name).c_str(), 0,
                                    REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
        if (rc != ERROR_SUCCESS) return std::unexpected(WindowsError(static_cast<DWORD>(rc)));
        return {};
    }

    void CloseKey(Key key) override { RegCloseKey(reinterpret_cast<HKEY>(key)); }

    base::Status DeleteKey(std::string_view path) override {
        // Fails on a key that still has sub-keys, which is why ContextMenuDeletionOrder lists
        // leaves first.
        LSTATUS rc = RegDeleteKeyW(HKEY_CURRENT_USER, base::Widen(path).c_str());
        if (rc != ERROR_SUCCESS) return std::unexpected(WindowsError(static_cast<DWORD>(rc)));
        return {};
    }

    base::Result<Key> OpenKeyForRead(std::string_view path) override {
        HKEY key = nullptr;
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, base::Widen(path).c_str(), 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS) return std::unexpected(WindowsError(static_cast<DWORD>(rc)));
        return reinterpret_cast<Key>(key);
    }

    base::Result<std::string> GetStringValue(Key key, std::string_view name) override {
        const std::wstring wname = base::Widen(name);
        DWORD bytes = 0;
        // Called twice: first with no buffer to learn the size in bytes, then into a buffer of
        // that size; RRF_RT_REG_SZ makes a value of any other type fail.
        auto query = [&](void* into) {
            return RegGetValueW(reinterpret_cast<HKEY>(key), nullptr, wname.c_str(), RRF_RT_REG_SZ,
                                nullptr, into, &bytes);
        };
        LSTATUS rc = query(nullptr);
        if (rc != ERROR_SUCCESS) return std::unexpected(WindowsError(static_cast<DWORD>(rc)));
        // The size counts the terminating NUL, and the second call sets bytes to what it wrote;
        // for "ab" that is 6 bytes, 3 characters, the last a NUL that the loop below strips.
        std::wstring value(bytes / sizeof(wchar_t), L'\0');
        rc = query(value.data());
        if (rc != ERROR_SUCCESS) return std::unexpected(WindowsError(static_cast<DWORD>(rc)));
        value.resize(bytes / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        return base::Narrow(value);
    }

    base::Status DeleteValue(Key key, std::string_view name) override {
        LSTATUS rc = RegDeleteValueW(reinterpret_cast<HKEY>(key), base::Widen(name).c_str());
        if (rc != ERROR_SUCCESS) return std::unexpected(WindowsError(static_cast<DWORD>(rc)));
        return {};
    }
};

}  // namespace

const ContextMenuWords& MenuWords() {
    static constexpr ContextMenuWords kWords{
        .installItem = "Install Context Menu",
        .installTooltip = "Register Windows Right-Click Menu",
        .uninstallItem = "Uninstall Context Menu",
        .uninstallTooltip = "Remove Windows Right-Click Menu",
        .installed = "Windows Context Menu installed successfully!",
        .uninstalled = "Windows Context Menu uninstalled successfully!",
        .installFailed = "Failed to install context menu: ",
        .uninstallFailed = "Failed to uninstall context menu: ",
        .installedLine = "Successfully installed Windows Right-Click Context Menu!",
        .uninstalledLine = "Successfully uninstalled Windows Context Menu!",
    };
    return kWords;
}

const AutostartWords& StartAtLoginWords() {
    static constexpr AutostartWords kWords{
        .item = "Start with Windows",
        .tooltip = "Start ZENT Share File when you sign in",
        .enabled = "ZENT Share File will start with Windows.",
        .disabled = "ZENT Share File will no longer start with Windows.",
        .failed = "Failed to change the start with Windows: ",
    };
    return kWords;
}

base::Status SetStartAtLogin(bool on) {
    auto exe = GetExecutablePath();
    // Fails before touching the registry when the executable's path is unknown.
    if (!exe) return base::Fail("failed to get executable path", exe.error());
    Win32RegistryStore store;
    return SetStartAtLoginIn(store, *exe, on);
}

bool StartsAtLogin() {
    auto exe = GetExecutablePath();
    Win32RegistryStore store;
    // The path is checked first, so a failed lookup returns false without reading the registry.
    return exe && StartsAtLoginIn(store, *exe);
}

base::Result<std::string> GetExecutablePath() {
    // A null module means the running executable; on truncation the returned length equals the
    // buffer size, so the buffer doubles from MAX_PATH, 260, 520 and so on, and the loop gives up
    // once it has reached 32768 characters.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::unexpected(WindowsError(GetLastError()));
        if (n < buffer.size()) break;
        if (buffer.size() >= 32768) return std::unexpected(WindowsError(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
    // With no buffer the call returns the size needed including the NUL; the second call returns
    // the length without it, so the view below ends before the NUL.
    DWORD n = GetFullPathNameW(buffer.data(), 0, nullptr, nullptr);
    if (n == 0) return std::unexpected(WindowsError(GetLastError()));
    std::vector<wchar_t> full(n);
    n = GetFullPathNameW(buffer.data(), n, full.data(), nullptr);
    if (n == 0) return std::unexpected(WindowsError(GetLastError()));
    return base::Narrow(std::wstring_view(full.data(), n));
}

base::Status InstallContextMenu() {
    auto exe = GetExecutablePath();
    if (!exe) return base::Fail("failed to get executable path", exe.error());
    Win32RegistryStore store;
    auto installed = InstallContextMenuInto(store, *exe);
    // The app entry is written only after the registry layout succeeded, and the owner's removal
    // is forgotten only when both did.
    if (installed) installed = InstallAppEntry(*exe);
    if (installed) RememberContextMenuRemoved(false);
    return installed;
}

base::Status UninstallContextMenu() {
    Win32RegistryStore store;
    // Neither removal reports an error, so uninstalling always returns success.
    UninstallContextMenuFrom(store);
    RemoveAppEntry();
    RememberContextMenuRemoved(true);
    return {};
}

bool IsContextMenuInstalled() {
    auto exe = GetExecutablePath();
    Win32RegistryStore store;
    // Counts as installed only when the file root's registry entry runs this executable and the
    // app entry is in place too.
    return exe && IsContextMenuInstalledIn(store, *exe) && IsAppEntryInstalled(*exe);
}

}  // namespace winregistry
