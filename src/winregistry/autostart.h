#pragma once

// Starting the program when the user logs in, switched from the tray menu.
//
// Windows: the value "ZENT Share File" of the current user's Run key, holding
// the quoted path of the executable. Linux: an XDG autostart entry,
// autostart/zent-share.desktop in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config). Either counts as on only when it starts
// this executable, so a copy that moved shows it off until switched on again.

#include <string_view>

#include "base/error.h"
#include "winregistry/context_menu.h"

namespace winregistry {

// What the platform calls the switch, in the tray menu and its notices.
struct AutostartWords {
    std::string_view item, tooltip;
    std::string_view enabled, disabled;  // notifications after the change
    std::string_view failed;             // followed by the error's message
};
const AutostartWords& StartAtLoginWords();

// Errors: "failed to get executable path: <cause>" and the platform's own.
base::Status SetStartAtLogin(bool on);
bool StartsAtLogin();

// ---- The Windows layout, apart from the platform.

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValue = "ZENT Share File";

base::Status SetStartAtLoginIn(RegistryStore& store, std::string_view exePath, bool on);
bool StartsAtLoginIn(RegistryStore& store, std::string_view exePath);

}  // namespace winregistry
