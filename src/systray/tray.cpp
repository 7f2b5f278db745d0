/*
 * Runs the tray icon's menu and its actions. RunSystray gives the facility an onReady callback
 * that builds the menu, starts a UrlWatch thread and starts actionLoop. UrlWatch retitles the
 * status line when the primary URL changes, and actionLoop takes clicks one by one from the
 * ClickChannel and calls the matching DesktopActions member. ClickChannel hands a click only to a
 * waiting loop, so clicks made while an action runs are lost rather than queued. Once Run returns,
 * the loop is joined before the watch is stopped. SystemActions fills DesktopActions with the
 * platform functions, leaving the console members empty when there is no console window.
 */
#include "systray/tray.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "winconsole/console.h"
#include "winregistry/app_entry.h"
#include "winregistry/context_menu.h"
#include "winregistry/toast.h"

namespace systray {
namespace {

constexpr std::string_view kTitle = "ZENT Share File";
constexpr std::string_view kShowConsole = "Show Console Window";
constexpr std::string_view kHideConsole = "Hide Console Window";

// Set once by onReady before actionLoop starts; the loop thread only reads these ids afterwards.
struct Menu {
    ItemId console = -1;  // -1: no console item
    ItemId browser = 0;
    ItemId copyLink = 0;
    ItemId qrCode = 0;
    ItemId install = 0;
    ItemId uninstall = 0;
    ItemId startAtLogin = 0;
    ItemId quit = 0;
};

// The install and uninstall items mark the one in effect.
void markContextMenu(TrayFacility& tray, const DesktopActions& actions, const Menu& menu) {
    // The state is read afresh after every attempt, so the two checks show the real state even
    // when install or uninstall failed.
    const bool installed = actions.isContextMenuInstalled();
    tray.SetItemChecked(menu.install, installed);
    tray.SetItemChecked(menu.uninstall, !installed);
}

// Handles one click at a time; clicks made meanwhile are dropped by the
// channel. Ends when the facility closes the channel.
void actionLoop(TrayFacility& tray, const DesktopActions& actions, const Menu& menu,
                const std::function<void()>& retitleConsole) {
    const winregistry::ContextMenuWords& words = *actions.menuWords;
    while (std::optional<ItemId> click = tray.Clicks().Wait()) {
        if (*click == menu.console) {
            actions.toggleConsole();
            retitleConsole();
        } else if (*click == menu.browser) {
            actions.openBrowser(actions.primaryURL());
        } else if (*click == menu.copyLink) {
            actions.copyToClipboard(actions.primaryURL());
            // The notice is shown whether or not copying worked, since copyToClipboard reports
            // nothing back.
            actions.notify(kTitle, "Server URL copied to clipboard!");
        } else if (*click == menu.qrCode) {
            const std::string url = actions.primaryURL();
            // A URL that fails to encode shows nothing.
            if (auto code = qr::Encode(url)) tray.ShowCode(kTitle, *code, url);
        } else if (*click == menu.install) {
            if (auto s = actions.installContextMenu(); !s) {
                actions.notify(kTitle, std::string(words.installFailed) + s.error().Message());
            } else {
                actions.notify(kTitle, words.installed);
            }
            markContextMenu(tray, actions, menu);
        } else if (*click == menu.uninstall) {
            if (auto s = actions.uninstallContextMenu(); !s) {
                actions.notify(kTitle, std::string(words.uninstallFailed) + s.error().Message());
            } else {
                actions.notify(kTitle, words.uninstalled);
            }
            markContextMenu(tray, actions, menu);
        } else if (*click == menu.startAtLogin) {
            const winregistry::AutostartWords& autostart = *actions.autostartWords;
            // The new state is the opposite of the one read now. The check mark afterwards is read
            // again, so a failed change leaves it as it was.
            const bool on = !actions.startsAtLogin();
            if (auto s = actions.setStartAtLogin(on); !s) {
                actions.notify(kTitle, std::string(autostart.failed) + s.error().Message());
            } else {
                actions.notify(kTitle, on ? autostart.enabled : autostart.disabled);
            }
            tray.SetItemChecked(menu.startAtLogin, actions.startsAtLogin());
        } else if (*click == menu.quit) {
            tray.Quit();
        }
    }
}

// Keeps the menu's first line on the server's current address until
// stopped.
class UrlWatch {
 public:
    UrlWatch(TrayFacility& tray, const DesktopActions& actions, ItemId status, std::string shown)
        : thread_([this, &tray, &actions, status, shown = std::move(shown)]() mutable {
              std::unique_lock lock(mu_);
              while (!cv_.wait_for(lock, actions.urlCheckEvery, [this] { return stop_; })) {
                  // The lock is dropped around primaryURL and SetItemTitle so the destructor can
                  // set stop_ without waiting for them.
                  lock.unlock();
                  std::string url = actions.primaryURL();
                  if (url != shown) {
                      tray.SetItemTitle(status, headerOf(url));
                      // shown starts as the URL onReady put into the header, so the title changes
                      // only when the address does.
                      shown = std::move(url);
                  }
                  lock.lock();
              }
          }) {}
    // stop_ is set under the lock and then notified, so the thread either sees it in its predicate
    // or is woken. join then waits for any retitle in progress.
    ~UrlWatch() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    UrlWatch(const UrlWatch&) = delete;
    UrlWatch& operator=(const UrlWatch&) = delete;

    static std::string headerOf(std::string_view url) {
        return "ZENT Share (" + std::string(url) + ")";
    }

 private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace

bool ClickChannel::Offer(ItemId item) {
    std::lock_guard lock(mu_);
    // A click is refused when the channel is closed, when no thread is inside Wait, or when one is
    // already pending; the caller's click is then dropped.
    if (closed_ || waiting_ == 0 || pending_) return false;
    pending_ = item;
    cv_.notify_one();
    return true;
}

std::optional<ItemId> ClickChannel::Wait() {
    std::unique_lock lock(mu_);
    // waiting_ lets Offer accept a click only while the loop is ready to take it.
    ++waiting_;
    cv_.wait(lock, [&] { return closed_ || pending_.has_value(); });
    --waiting_;
    // Close wins over a pending click, so a click offered just before closing is dropped.
    if (closed_) return std::nullopt;
    // Taking the click clears pending_, so the next Offer can succeed.
    return std::exchange(pending_, std::nullopt);
}

void ClickChannel::Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
}

std::span<const std::uint8_t> defaultIcon() { return winregistry::ProgramIcon(); }

void RunSystray(TrayFacility& tray, const DesktopActions& actions) {
    Menu menu;
    std::thread loop;
    // The console item and the window hook need both functions; SystemActions leaves both empty
    // without a console window.
    const bool hasConsole = actions.toggleConsole && actions.isConsoleVisible;
    auto consoleTitle = [&actions] {
        return actions.isConsoleVisible() ? kHideConsole : kShowConsole;
    };
    // menu is captured by reference, so this sees menu.console once onReady has set it.
    auto retitleConsole = [&tray, &menu, consoleTitle] {
        tray.SetItemTitle(menu.console, consoleTitle());
    };
    const winregistry::ContextMenuWords& words = *actions.menuWords;
    std::optional<UrlWatch> watch;
    // Everything captured by reference lives in this frame, which outlasts Run and both threads.
    auto onReady = [&] {
        tray.SetIcon(defaultIcon());
        tray.SetTooltip("ZENT Share File Server");
        const std::string url = actions.primaryURL();
        ItemId status = tray.AddItem(UrlWatch::headerOf(url), "Server status");
        tray.DisableItem(status);
        // The watch thread starts only after the status item it retitles exists.
        watch.emplace(tray, actions, status, url);
        tray.AddSeparator();
        // The title follows the console's real state from the start (it may
        // have been shown with no-hide).
        if (hasConsole) menu.console = tray.AddItem(consoleTitle(), "Bring up the console window");
        menu.browser = tray.AddItem("Open Web File Manager", "Open in browser");
        menu.copyLink = tray.AddItem("Copy Server Link", "Copy URL to clipboard");
        menu.qrCode = tray.AddItem("Show QR Code", "Show the server link as a QR code");
        tray.AddSeparator();
        const bool installed = actions.isContextMenuInstalled();
        menu.install = tray.AddCheckItem(words.installItem, words.installTooltip, installed);
        menu.uninstall = tray.AddCheckItem(words.uninstallItem, words.uninstallTooltip, !installed);
        const winregistry::AutostartWords& autostart = *actions.autostartWords;
        menu.startAtLogin =
            tray.AddCheckItem(autostart.item, autostart.tooltip, actions.startsAtLogin());
        tray.AddSeparator();
        menu.quit = tray.AddItem("Quit", "Quit ZENT Share File");
        if (hasConsole) {
            // The hook's callback toggles the console and retitles the item just as the menu click
            // does.
            actions.subclassSystrayWindow([&actions, retitleConsole] {
                actions.toggleConsole();
                retitleConsole();
            });
        }
        // All item ids are set by now and stay fixed while the thread reads menu through the
        // reference.
        loop = std::thread(actionLoop, std::ref(tray), std::cref(actions), std::cref(menu),
                           retitleConsole);
    };
    // The second callback does nothing on exit; all cleanup follows Run.
    tray.Run(onReady, [] {});
    // Run has closed the click channel and waited for onReady, so the loop
    // is started (or never will be) and is ending.
    if (loop.joinable()) loop.join();
    // Destroying the watch stops and joins its thread, so it can retitle the status item up to
    // this point.
    watch.reset();
}

// Runs the system tray with the platform's own actions around the given URL source.
void RunSystray(std::function<std::string()> primaryURL) {
    auto tray = NewSystemTray();
    DesktopActions actions = SystemActions(std::move(primaryURL));
    RunSystray(*tray, actions);
}

DesktopActions SystemActions(std::function<std::string()> primaryURL) {
    // Checked once. Without a console window toggleConsole and isConsoleVisible stay empty, which
    // keeps the console item out of the menu.
    const bool console = winconsole::HasConsoleWindow();
    return DesktopActions{
        .primaryURL = std::move(primaryURL),
        .toggleConsole = console ? winconsole::ToggleConsole : std::function<void()>{},
        .isConsoleVisible = console ? winconsole::IsConsoleVisible : std::function<bool()>{},
        .subclassSystrayWindow = winconsole::SubclassSystrayWindow,
        .installContextMenu = winregistry::InstallContextMenu,
        .uninstallContextMenu = winregistry::UninstallContextMenu,
        .isContextMenuInstalled = winregistry::IsContextMenuInstalled,
        .setStartAtLogin = winregistry::SetStartAtLogin,
        .startsAtLogin = winregistry::StartsAtLogin,
        .notify = winregistry::ShowNotification,
        .openBrowser = OpenBrowser,
        .copyToClipboard = copyToClipboard,
        .menuWords = &winregistry::MenuWords(),
        .autostartWords = &winregistry::StartAtLoginWords(),
    };
}

}  // namespace systray
