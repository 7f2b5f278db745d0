#pragma once

// The console of the program. On Windows the executable is a GUI program
// without a console: it attaches to its parent's console for one-shot command
// lines, creates one of its own on demand ("ZENT Share Console"), shows and
// hides it, and catches clicks on the tray icon to toggle it. On Linux the
// program runs in a terminal or none, and there is no window to manage.
//
// Threads: every function may be called from any thread; the console's state
// is asked for each time, never cached.

#include <cstdint>
#include <functional>
#include <string_view>

namespace winconsole {

// Windows: attaches to the console of the parent process and sends standard
// output and error there; false when the parent has none (nothing changes).
// Linux: whether standard output is a terminal.
bool AttachParentConsole();

// True when standard output is an interactive terminal or console that
// understands ANSI colour sequences (Windows: a console, switched to take
// them); false for a file, a pipe or nothing.
bool IsTerminal();

// Windows: the console window, creating a console when the process has none;
// 0 on failure. Linux: 0. A console made here cannot end the server: it
// belongs to a process of its own (this executable again) that shows what
// Print writes, so closing it ends only that process and the next
// EnsureConsole makes another; its close button is taken away too, and
// Ctrl+C or Ctrl+Break in it hides it (Quit stays in the tray menu).
std::uintptr_t EnsureConsole();

// Windows: when this process was started by EnsureConsole to be a server's
// console, runs that console until the server has gone and returns true;
// false in every other process. Linux: false. Called first thing in main.
bool ServeAsConsoleHost();

// Windows: takes the close command out of `window`'s system menu, which also
// greys out its close button. Linux: does nothing.
void LockCloseButton(std::uintptr_t window);

// Writes `text` to standard output. Windows: the last 64 KiB so written are
// kept, and a console that EnsureConsole makes later shows them first, so
// that it never opens blank.
void Print(std::string_view text);

// Whether the platform has a console window to show and hide (Windows); on
// Linux the terminal belongs to whoever started the program.
bool HasConsoleWindow();

void HideConsole();
void ShowConsole();
void ToggleConsole();
bool IsConsoleVisible();

// Windows: stores `onIconClick` (replacing an earlier one) and, on the first
// call only, starts a background search for the tray window (class
// "SystrayClass", 50 attempts 100 ms apart) whose window procedure it then
// wraps: a tray notice of a left click or double click calls `onIconClick` on
// the window's thread before the tray sees the message. Returns at once.
// Linux: does nothing.
void SubclassSystrayWindow(std::function<void()> onIconClick);

}  // namespace winconsole
