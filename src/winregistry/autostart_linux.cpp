// The start at login on Linux: an XDG autostart entry of the current user.

#include <filesystem>

#include "base/appdata.h"
#include "winregistry/autostart.h"
#include "winregistry/file_manager_actions.h"

namespace winregistry {
namespace {

namespace fs = std::filesystem;

// XDG_CONFIG_HOME when it is set, else the .config folder that XdgDir resolves.
fs::path configHome() { return base::appdata::XdgDir("XDG_CONFIG_HOME", ".config"); }

std::vector<ActionFile> autostartFiles(std::string_view exePath) {
    // Reuses the application's desktop entry text, so the autostart entry starts this same
    // executable.
    return {{"autostart/zent-share.desktop", DesktopEntry(exePath), false}};
}

}  // namespace

const AutostartWords& StartAtLoginWords() {
    static constexpr AutostartWords kWords{
        .item = "Start at Login",
        .tooltip = "Start ZENT Share File when you log in",
        .enabled = "ZENT Share File will start when you log in.",
        .disabled = "ZENT Share File will no longer start when you log in.",
        .failed = "Failed to change the start at login: ",
    };
    return kWords;
}

// The executable is looked up even when switching off, so failing to find it fails either way.
base::Status SetStartAtLogin(bool on) {
    auto exe = GetExecutablePath();
    if (!exe) return base::Fail("failed to get executable path", exe.error());
    if (!on) {
        // Removal uses only the file name, and its errors are not reported.
        RemoveFiles(configHome(), autostartFiles(""));
        return {};
    }
    return InstallFiles(configHome(), autostartFiles(*exe), "autostart entry");
}

bool StartsAtLogin() {
    auto exe = GetExecutablePath();
    // On only when the file's contents match those built for this executable.
    return exe && AreFilesInstalled(configHome(), autostartFiles(*exe));
}

}  // namespace winregistry
