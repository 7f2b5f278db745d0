#pragma once

// Where the program keeps its files.

#include <string>
#include <string_view>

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

// Linux only: the base folder that the XDG variable `variable` names when it
// holds an absolute path, else `belowHome` in the home folder ($HOME, else
// the account's), as in XdgDir("XDG_DATA_HOME", ".local/share").
std::string XdgDir(const char* variable, std::string_view belowHome);

}  // namespace base::appdata
