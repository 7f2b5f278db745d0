/*
 * Linux folder rules: each getter tries environment variables in a fixed order, treats an empty
 * variable as unset, and ends at a fallback. Dir and CacheDir fall back to the temporary folder,
 * while XdgDir falls back to the account's home folder.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/appdata.h"

namespace base::appdata {
namespace {

// Returns null for a variable that is unset or empty, so callers treat both cases the same way.
const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

// Last resort: the temporary folder is wiped at reboot.
std::string TempDir() {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    // If the standard library cannot name a temporary folder, "/tmp" is used.
    return ec ? std::string("/tmp") : tmp.native();
}

}  // namespace

std::string Dir() {
    if (const char* v = Env("APPDATA")) return v;
    if (const char* v = Env("XDG_CONFIG_HOME")) return v;
    if (const char* v = Env("HOME")) return std::string(v) + "/.config";
    return TempDir();
}

std::string CacheDir() {
    if (const char* v = Env("XDG_CACHE_HOME")) return v;
    if (const char* v = Env("HOME")) return std::string(v) + "/.cache";
    return TempDir();
}

std::string XdgDir(const char* variable, std::string_view belowHome) {
    // A relative value is ignored, so only an absolute path is taken from the variable.
    if (const char* v = Env(variable); v != nullptr && v[0] == '/') return v;
    const char* home = Env("HOME");
    if (home == nullptr) {
        // When HOME is unset or empty, the password database supplies the account's home folder.
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr) home = pw->pw_dir;
    }
    // For example, XdgDir("XDG_DATA_HOME", ".local/share") with the variable unset and
    // HOME="/home/u" gives "/home/u/.local/share".
    return std::string(home != nullptr ? home : "") + "/" + std::string(belowHome);
}

}  // namespace base::appdata
