#pragma once

// Desktop notifications. On Windows a toast shown by a short PowerShell
// script; on Linux the desktop's notification service through notify-send.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace winregistry {

// Shows a notification with a title line and a message line (UTF-8). Returns
// once the helper process has started, or quietly when it cannot start; any
// thread may call it.
void ShowNotification(std::string_view title, std::string_view message);

// For a start without a tray, when the notification is the one place on the
// desktop that shows the URL: like ShowNotification, but kept until dismissed
// and, where the notification service offers buttons, with an "Open" button
// that calls `onOpen` (on a thread of its own). Windows: ShowNotification.
void ShowLinkNotification(std::string_view title, std::string_view message,
                          std::function<void()> onOpen);

// The platform's way of showing a notification; abstract so callers can be
// tested with a recording fake.
class Notifier {
 public:
    virtual ~Notifier() = default;
    virtual void Show(std::string_view title, std::string_view message) = 0;
};

// The notifier ShowNotification uses (PowerShell on Windows, notify-send on
// Linux). Lives for the whole process.
Notifier& SystemNotifier();

// ---- Pure parts of the Windows toast.

// `text` made safe both as XML character data and inside a PowerShell
// single-quoted string: " & < > become entities, the apostrophe and the
// typographic single quotes U+2018 to U+201B are doubled; invalid UTF-8
// becomes U+FFFD. One pass, so produced ampersands are not escaped again.
std::string escapePS(std::string_view text);

// The toast template with already escaped title and message.
std::string toastXML(std::string_view escapedTitle, std::string_view escapedMessage);

// The PowerShell script that shows the toast for the raw title and message.
std::string toastScript(std::string_view title, std::string_view message);

// The arguments PowerShell is started with: -NoProfile -WindowStyle Hidden
// -Command <script>.
std::vector<std::string> toastArguments(std::string_view title, std::string_view message);

// ---- Windows command lines.

// `arg` quoted so that CommandLineToArgvW gives it back unchanged: arguments
// that are empty or hold blanks, tabs, line breaks or double quotes are put
// in double quotes; an inner double quote gets a backslash and the
// backslashes before it (or before the closing quote) are doubled.
std::string QuoteWindowsArg(std::string_view arg);

// The program name and the arguments, each quoted, joined by blanks.
std::string WindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace winregistry
