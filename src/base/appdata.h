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

}  // namespace base::appdata
