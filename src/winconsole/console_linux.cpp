// On Linux the program runs in a terminal or in none; there is no console
// window to create, show or hide.

#include <unistd.h>

#include <cstdio>

#include "winconsole/console.h"

namespace winconsole {

bool AttachParentConsole() { return isatty(STDOUT_FILENO) == 1; }
bool IsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool HasConsoleWindow() { return false; }
void LockCloseButton(std::uintptr_t) {}

void Print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::uintptr_t EnsureConsole() { return 0; }
bool ServeAsConsoleHost() { return false; }
void HideConsole() {}
void ShowConsole() {}
void ToggleConsole() {}
bool IsConsoleVisible() { return false; }
void SubclassSystrayWindow(std::function<void()>) {}

}  // namespace winconsole
