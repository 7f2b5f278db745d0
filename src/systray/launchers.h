#pragma once

// The pure part of the clipboard launcher, apart from the platform.

#include <string>
#include <string_view>

namespace systray {

// The PowerShell command that puts `text` on the clipboard: Set-Clipboard
// with the text as a single-quoted literal in which every single quote (the
// apostrophe and U+2018 to U+201B) is doubled, so nothing in it is run.
std::string clipboardCommand(std::string_view text);

}  // namespace systray
