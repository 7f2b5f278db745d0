// The browser and clipboard launchers on Linux.

#include <cstdlib>

#include "systray/launchers.h"
#include "systray/tray.h"
#include "winregistry/process.h"

namespace systray {
namespace {

bool hasEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

void OpenBrowser(std::string_view url) {
    (void)winregistry::LaunchProcess("xdg-open", {std::string(url)});
}

void copyToClipboard(std::string_view text) {
    winregistry::LaunchOptions options{.wait = winregistry::Wait::kUntilExit,
                                       .input = std::string(text)};
    // The first tool that exists for the session's display server.
    if (hasEnv("WAYLAND_DISPLAY") && winregistry::LaunchProcess("wl-copy", {}, options)) return;
    if (winregistry::LaunchProcess("xclip", {"-selection", "clipboard"}, options)) return;
    (void)winregistry::LaunchProcess("xsel", {"--clipboard", "--input"}, options);
}

}  // namespace systray
