// The browser and clipboard launchers on Windows.

#include "systray/launchers.h"
#include "systray/tray.h"
#include "winregistry/process.h"

namespace systray {

void OpenBrowser(std::string_view url) {
    (void)winregistry::LaunchProcess("rundll32", {"url.dll,FileProtocolHandler", std::string(url)});
}

void copyToClipboard(std::string_view text) {
    // Without a console of its own: a window style of Hidden still lets the
    // console flash up before PowerShell hides it.
    (void)winregistry::LaunchProcess(
        "powershell", {"-NoProfile", "-WindowStyle", "Hidden", "-Command", clipboardCommand(text)},
        {.wait = winregistry::Wait::kUntilExit,
         .window = winregistry::Window::kHidden,
         .input = std::nullopt});
}

}  // namespace systray
