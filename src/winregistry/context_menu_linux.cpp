// The context menu on Linux: file-manager actions of the current user.

#include <filesystem>

#include "base/appdata.h"
#include "winregistry/app_entry.h"
#include "winregistry/context_menu.h"
#include "winregistry/file_manager_actions.h"

namespace winregistry {
namespace fs = std::filesystem;

// The one folder below which the actions are written, removed and looked for, so install,
// uninstall and the check always agree on where they live.
fs::path DataHome() { return base::appdata::XdgDir("XDG_DATA_HOME", ".local/share"); }

const ContextMenuWords& MenuWords() {
    static constexpr ContextMenuWords kWords{
        .installItem = "Install File Manager Menu",
        .installTooltip = "Add Share and Unshare to the file manager's right-click menu",
        .uninstallItem = "Uninstall File Manager Menu",
        .uninstallTooltip = "Remove Share and Unshare from the file manager's right-click menu",
        .installed = "File manager menu installed successfully!",
        .uninstalled = "File manager menu uninstalled successfully!",
        .installFailed = "Failed to install file manager menu: ",
        .uninstallFailed = "Failed to uninstall file manager menu: ",
        .installedLine = "Successfully installed the file manager menu!",
        .uninstalledLine = "Successfully uninstalled the file manager menu!",
    };
    return kWords;
}

base::Result<std::string> GetExecutablePath() {
    std::error_code ec;
    // On Linux /proc/self/exe is a symbolic link to the running executable, so reading it gives
    // its absolute path.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(base::Error(ec.message(), ec));
    return exe.string();
}

base::Status InstallContextMenu() {
    auto exe = GetExecutablePath();
    if (!exe) return base::Fail("failed to get executable path", exe.error());
    // The app entry is written only when the actions were; files already written stay when a later
    // step fails.
    auto installed = InstallFileManagerActions(DataHome(), *exe);
    if (installed) installed = InstallAppEntry(*exe);
    // The owner's earlier removal is forgotten only after both steps succeeded.
    if (installed) RememberContextMenuRemoved(false);
    return installed;
}

base::Status UninstallContextMenu() {
    // Both removals ignore errors, so uninstalling reports success and records the owner's choice
    // even when files could not be removed.
    UninstallFileManagerActions(DataHome());
    RemoveAppEntry();
    RememberContextMenuRemoved(true);
    return {};
}

bool IsContextMenuInstalled() {
    auto exe = GetExecutablePath();
    // A failed path lookup ends the check before *exe is read.
    return exe && AreFileManagerActionsInstalled(DataHome()) && IsAppEntryInstalled(*exe);
}

}  // namespace winregistry
