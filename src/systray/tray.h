#pragma once

// The tray icon and its menu. RunSystray runs on the main thread once the
// server serves and returns when the user has chosen "Quit".
//
// The icon, its window and the menu come from a TrayFacility (Windows: the
// notification area; Linux: a StatusNotifierItem); what the program puts in
// the menu and what it does with the clicks lives here, apart from the
// platform, and is tested with a fake facility.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "qr/qr.h"
#include "winregistry/autostart.h"
#include "winregistry/context_menu.h"

namespace systray {

// The program's icon: an ICO file of six PNG images (16 to 256 pixels).
std::span<const std::uint8_t> defaultIcon();

// Opens `url` with the user's default handler; not waited for, failures
// ignored.
void OpenBrowser(std::string_view url);
// Puts `text` on the clipboard; returns when the helper has finished;
// failures ignored.
void copyToClipboard(std::string_view text);

using ItemId = int;

// Hands menu clicks to a receiver that is waiting: a click made while nobody
// waits (the receiver is busy) is dropped, not queued. Thread-safe.
class ClickChannel {
 public:
    // Delivers `item` when a receiver waits; false when the click is dropped.
    bool Offer(ItemId item);
    // Blocks until the next click; nullopt once the channel is closed.
    std::optional<ItemId> Wait();
    // Wakes the receiver for good.
    void Close();

 private:
    std::mutex mu_;
    std::condition_variable cv_;
    int waiting_ = 0;
    std::optional<ItemId> pending_;
    bool closed_ = false;
};

// The platform's tray icon. Run is called once, on the thread that is to own
// the icon's window (the main thread); the other operations may be called
// from any thread once the ready callback has started.
class TrayFacility {
 public:
    virtual ~TrayFacility() = default;
    // Creates the icon, its hidden window and an empty menu; calls `onReady`
    // once on another thread; runs the message loop until Quit; calls
    // `onExit` while shutting down; closes Clicks(); returns once the loop
    // has ended and `onReady` has returned.
    virtual void Run(std::function<void()> onReady, std::function<void()> onExit) = 0;
    virtual void SetIcon(std::span<const std::uint8_t> ico) = 0;
    virtual void SetTooltip(std::string_view text) = 0;
    // Appends an enabled item; its clicks arrive through Clicks() with the
    // returned id.
    virtual ItemId AddItem(std::string_view title, std::string_view tooltip) = 0;
    // Appends an enabled item that shows a check mark when `checked`. A
    // click does not change the mark: the program sets it.
    virtual ItemId AddCheckItem(std::string_view title, std::string_view tooltip, bool checked) = 0;
    // Safe from any thread, like SetItemTitle.
    virtual void SetItemChecked(ItemId item, bool checked) = 0;
    virtual void DisableItem(ItemId item) = 0;
    // The shown menu follows at once; safe from any thread.
    virtual void SetItemTitle(ItemId item, std::string_view title) = 0;
    virtual void AddSeparator() = 0;
    // Shows `code` in a small window of its own titled `title`, with
    // `caption` below it; a window shown before is closed first. Safe from
    // any thread once the ready callback has started.
    virtual void ShowCode(std::string_view title, const qr::Symbol& code,
                          std::string_view caption) = 0;
    // Ends the loop; only the first call has an effect.
    virtual void Quit() = 0;

    ClickChannel& Clicks() { return clicks_; }

 private:
    ClickChannel clicks_;
};

// The system's tray (a fresh object; one per process is enough).
std::unique_ptr<TrayFacility> NewSystemTray();

// Why the system's tray cannot show an icon here, "" when it can. Linux: the
// indicator library, a display or a tray host is missing. Windows: always "".
// Call on the thread that will run the tray.
std::string TrayUnavailableReason();

// What the menu does, as functions so the tray can be tested without a
// server, a console or a registry.
struct DesktopActions {
    std::function<std::string()> primaryURL;
    // Both empty where the platform has no console window: the menu then
    // leaves the console item out.
    std::function<void()> toggleConsole;
    std::function<bool()> isConsoleVisible;
    std::function<void(std::function<void()>)> subclassSystrayWindow;
    std::function<base::Status()> installContextMenu;
    std::function<base::Status()> uninstallContextMenu;
    std::function<bool()> isContextMenuInstalled;
    std::function<base::Status(bool)> setStartAtLogin;
    std::function<bool()> startsAtLogin;
    std::function<void(std::string_view title, std::string_view message)> notify;
    std::function<void(std::string_view url)> openBrowser;
    std::function<void(std::string_view text)> copyToClipboard;
    // The platform's words for the file-manager menu items and their notices.
    const winregistry::ContextMenuWords* menuWords = &winregistry::MenuWords();
    const winregistry::AutostartWords* autostartWords = &winregistry::StartAtLoginWords();
    // How often the menu's first line looks for a new address (a network
    // that came up, a lease renewed).
    std::chrono::milliseconds urlCheckEvery{std::chrono::seconds(5)};
};

// The real actions: the console of winconsole, the context menu and the
// notifications of winregistry, OpenBrowser and copyToClipboard, with the
// server's primary URL asked from `primaryURL` at each use.
DesktopActions SystemActions(std::function<std::string()> primaryURL);

// Runs the tray with the menu on `tray`; returns after "Quit".
void RunSystray(TrayFacility& tray, const DesktopActions& actions);
// The same on the system's tray with SystemActions(primaryURL).
void RunSystray(std::function<std::string()> primaryURL);

}  // namespace systray
