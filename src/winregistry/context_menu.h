#pragma once

// The right-click menu entries of the file manager: "ZENT Share File" with
// "Share File / Folder" and "Unshare File / Folder", each running this
// executable with --share or --unshare and the clicked path.
//
// On Windows the entries are registry keys below HKEY_CURRENT_USER. Their
// layout is plain data (ContextMenuLayout), written and removed through the
// small RegistryStore interface, so the layout, the command lines and the
// deletion order behave the same against the real registry and against the
// in-memory store of the tests. On Linux the same three operations write the
// current user's Nautilus scripts, Dolphin service menu and Nemo actions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace winregistry {

// The absolute path of the running executable, or the platform's error.
base::Result<std::string> GetExecutablePath();

// Writes the entries for the executable at GetExecutablePath(). Errors:
// "failed to get executable path: <cause>" and, on Windows,
// "failed to create registry key <key>: <cause>".
base::Status InstallContextMenu();
// Removes the entries; always succeeds.
base::Status UninstallContextMenu();
// True when the file entry (the first one written) is present and runs this
// executable.
bool IsContextMenuInstalled();

// Whether the owner removed the entries (UninstallContextMenu), so that a
// start leaves them out; InstallContextMenu forgets it. Kept in the
// program's folder of the application data.
bool ContextMenuRemovedByOwner();

// What the platform calls these entries, wherever the program speaks of them:
// the tray menu, its notifications and the console lines of the menu modes.
struct ContextMenuWords {
    std::string_view installItem, installTooltip;
    std::string_view uninstallItem, uninstallTooltip;
    std::string_view installed, uninstalled;          // notifications after success
    std::string_view installFailed, uninstallFailed;  // followed by the error's message
    std::string_view installedLine, uninstalledLine;  // console lines of the menu modes
};
const ContextMenuWords& MenuWords();

// ---- The registry layout, apart from the platform.

struct RegistryValue {
    std::string name;  // empty for the key's default value
    std::string data;  // REG_SZ text, UTF-8 here
};

struct RegistryKey {
    std::string path;  // below HKEY_CURRENT_USER
    std::vector<RegistryValue> values;
};

// The five keys written below one root, in writing order.
struct ContextMenuRoot {
    std::string root;
    RegistryKey verb;            // R\shell\ZENTShare
    RegistryKey share;           // R\shell\ZENTShare\shell\Share
    RegistryKey shareCommand;    // R\shell\ZENTShare\shell\Share\command
    RegistryKey unshare;         // R\shell\ZENTShare\shell\Unshare
    RegistryKey unshareCommand;  // R\shell\ZENTShare\shell\Unshare\command
};

// The four roots (files, folders, folder backgrounds, drives) in writing
// order, with the command lines built for the executable at `exePath`.
std::vector<ContextMenuRoot> ContextMenuLayout(std::string_view exePath);

// The keys that uninstalling deletes, leaves first, root by root.
std::vector<std::string> ContextMenuDeletionOrder();

// The key whose presence means "installed".
inline constexpr std::string_view kInstalledMarkerKey = "Software\\Classes\\*\\shell\\ZENTShare";

// The registry operations the layouts need, all relative to
// HKEY_CURRENT_USER. Abstract so tests can use an in-memory registry.
class RegistryStore {
 public:
    using Key = std::uintptr_t;
    virtual ~RegistryStore() = default;
    // Creates the key (and missing keys on the way) or opens it when present.
    virtual base::Result<Key> CreateKey(std::string_view path) = 0;
    // Writes or overwrites a REG_SZ value.
    virtual base::Status SetStringValue(Key key, std::string_view name, std::string_view data) = 0;
    virtual void CloseKey(Key key) = 0;
    // Deletes a key that has no sub-keys.
    virtual base::Status DeleteKey(std::string_view path) = 0;
    // Opens an existing key for reading.
    virtual base::Result<Key> OpenKeyForRead(std::string_view path) = 0;
    // Reads a REG_SZ value.
    virtual base::Result<std::string> GetStringValue(Key key, std::string_view name) = 0;
    // Deletes a value; fails when it is not there.
    virtual base::Status DeleteValue(Key key, std::string_view name) = 0;
};

// Records, or forgets, that the owner removed the entries; done by
// UninstallContextMenu and InstallContextMenu.
void RememberContextMenuRemoved(bool removed);

// The operations above, against `store`.
base::Status InstallContextMenuInto(RegistryStore& store, std::string_view exePath);
void UninstallContextMenuFrom(RegistryStore& store);
bool IsContextMenuInstalledIn(RegistryStore& store, std::string_view exePath);

}  // namespace winregistry
