#pragma once

// Where the program keeps its files.

#include <string>

namespace base::appdata {

// The application-data folder. Windows: %APPDATA%, else the temporary folder.
// Linux: $APPDATA when set and not empty, else $XDG_CONFIG_HOME, else
// $HOME/.config, else the temporary folder (wiped at reboot, so last).
std::string Dir();

// Dir() joined with "zent-share". Not created here.
std::string ConfigDir();

// The folder for files that can be made again (thumbnails): kept on this PC
// only, never in a profile that roams. Windows: %LOCALAPPDATA%, else the
// temporary folder. Linux: $XDG_CACHE_HOME when set and not empty, else
// $HOME/.cache, else the temporary folder.
std::string CacheDir();

}  // namespace base::appdata
