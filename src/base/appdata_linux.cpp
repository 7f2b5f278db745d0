#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/appdata.h"

namespace base::appdata {
namespace {

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

std::string Dir() {
    if (const char* v = Env("APPDATA")) return v;
    if (const char* v = Env("XDG_CONFIG_HOME")) return v;
    if (const char* v = Env("HOME")) return std::string(v) + "/.config";
    // Last resort: the temporary folder is wiped at reboot.
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : tmp.native();
}

}  // namespace base::appdata
