/*
 * Names the program's own folder inside the application-data folder, without creating it.
 */
#include "base/appdata.h"

#include "base/paths.h"

namespace base::appdata {

std::string ConfigDir() { return paths::Join(Dir(), "zent-share", paths::NativeFlavor()); }

}  // namespace base::appdata
