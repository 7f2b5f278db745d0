#pragma once

// The program's entry among the desktop's applications, put in place and
// removed together with the file manager's menu entries (context_menu.h).
//
// Windows: a shortcut in the user's Start menu that carries the program's
// AppUserModelID; Windows shows a desktop app's toasts only for an
// identifier that such a shortcut names. Linux: a desktop entry in the
// user's applications folder and the icon in every size of the user's icon
// theme, so launchers and notifications find the program by name.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace winregistry {

// The identifier the process, its shortcut and its toasts share.
inline constexpr std::string_view kAppUserModelID = "ZENT Share File";

// The program's icon: an ICO file of six PNG images (16 to 256 pixels).
std::span<const std::uint8_t> ProgramIcon();

// The PNG images of an ICO file, in its order, with their widths; images
// whose bytes lie outside the file are left out.
struct IcoImage {
    std::span<const std::uint8_t> png;
    int width = 0;
};
std::vector<IcoImage> IcoImages(std::span<const std::uint8_t> ico);

// Gives the running process the identifier (Windows; nothing on Linux), so
// its windows and toasts are grouped under the shortcut.
void AdoptAppUserModelID();

// Writes the entry for the executable at `exePath`, replacing one that is
// there. Fails with "failed to create <what> <path>: <cause>".
base::Status InstallAppEntry(std::string_view exePath);
// Removes the entry; what is not there is not missed.
void RemoveAppEntry();
// True when the entry is there and starts `exePath`.
bool IsAppEntryInstalled(std::string_view exePath);

}  // namespace winregistry
