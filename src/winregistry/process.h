#pragma once

// Starting the small helper programs of the desktop integration (the
// notification, clipboard and browser launchers): found on the PATH, started
// directly without a shell, standard streams on the null device unless input
// is given.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winregistry {

enum class Wait { kNo, kUntilExit };
enum class Window { kDefault, kHidden };

struct LaunchOptions {
    Wait wait = Wait::kNo;
    // Windows: ask for a hidden window and create no console.
    Window window = Window::kDefault;
    // Linux: text written to the program's standard input.
    std::optional<std::string> input;
};

// Starts `program` with `args`. False when it could not be started (for
// instance when it is not on the PATH). A process not waited for is reaped in
// the background, so none lingers as a zombie.
bool LaunchProcess(std::string_view program, const std::vector<std::string>& args,
                   const LaunchOptions& options = {});

// Linux only: runs `program` with `args`, waits for it and returns what it
// wrote to standard output when it exited with status 0, else nothing.
std::optional<std::string> CaptureOutput(std::string_view program,
                                         const std::vector<std::string>& args);

}  // namespace winregistry
