#include "systray/tray.h"

#include <thread>

#include "winconsole/console.h"
#include "winregistry/context_menu.h"
#include "winregistry/toast.h"

namespace systray {
namespace {

constexpr std::string_view kTitle = "ZENT Share File";
constexpr std::string_view kShowConsole = "Show Console Window";
constexpr std::string_view kHideConsole = "Hide Console Window";

struct Menu {
    ItemId console = 0;
    ItemId browser = 0;
    ItemId copyLink = 0;
    ItemId install = 0;
    ItemId uninstall = 0;
    ItemId quit = 0;
};

// Handles one click at a time; clicks made meanwhile are dropped by the
// channel. Ends when the facility closes the channel.
void actionLoop(TrayFacility& tray, const DesktopActions& actions, const Menu& menu,
                const std::function<void()>& retitleConsole) {
    while (std::optional<ItemId> click = tray.Clicks().Wait()) {
        if (*click == menu.console) {
            actions.toggleConsole();
            retitleConsole();
        } else if (*click == menu.browser) {
            actions.openBrowser(actions.primaryURL());
        } else if (*click == menu.copyLink) {
            actions.copyToClipboard(actions.primaryURL());
            actions.notify(kTitle, "Server URL copied to clipboard!");
        } else if (*click == menu.install) {
            if (auto s = actions.installContextMenu(); !s) {
                actions.notify(kTitle, "Failed to install context menu: " + s.error().Message());
            } else {
                actions.notify(kTitle, "Windows Context Menu installed successfully!");
            }
        } else if (*click == menu.uninstall) {
            if (auto s = actions.uninstallContextMenu(); !s) {
                actions.notify(kTitle, "Failed to uninstall context menu: " + s.error().Message());
            } else {
                actions.notify(kTitle, "Windows Context Menu uninstalled successfully!");
            }
        } else if (*click == menu.quit) {
            tray.Quit();
        }
    }
}

}  // namespace

bool ClickChannel::Offer(ItemId item) {
    std::lock_guard lock(mu_);
    if (closed_ || waiting_ == 0 || pending_) return false;
    pending_ = item;
    cv_.notify_one();
    return true;
}

std::optional<ItemId> ClickChannel::Wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.wait(lock, [&] { return closed_ || pending_.has_value(); });
    --waiting_;
    if (closed_) return std::nullopt;
    return std::exchange(pending_, std::nullopt);
}

void ClickChannel::Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
}

void RunSystray(TrayFacility& tray, const DesktopActions& actions) {
    Menu menu;
    std::thread loop;
    auto retitleConsole = [&tray, &actions, &menu] {
        tray.SetItemTitle(menu.console, actions.isConsoleVisible() ? kHideConsole : kShowConsole);
    };
    auto onReady = [&] {
        tray.SetIcon(defaultIcon());
        tray.SetTooltip("ZENT Share File Server");
        ItemId status = tray.AddItem("ZENT Share (" + actions.primaryURL() + ")", "Server status");
        tray.DisableItem(status);
        tray.AddSeparator();
        menu.console = tray.AddItem(kShowConsole, "Bring up the console window");
        menu.browser = tray.AddItem("Open Web File Manager", "Open in browser");
        menu.copyLink = tray.AddItem("Copy Server Link", "Copy URL to clipboard");
        tray.AddSeparator();
        menu.install = tray.AddItem("Install Context Menu", "Register Windows Right-Click Menu");
        menu.uninstall = tray.AddItem("Uninstall Context Menu", "Remove Windows Right-Click Menu");
        tray.AddSeparator();
        menu.quit = tray.AddItem("Quit", "Quit ZENT Share File");
        actions.subclassSystrayWindow([&actions, retitleConsole] {
            actions.toggleConsole();
            retitleConsole();
        });
        loop = std::thread(actionLoop, std::ref(tray), std::cref(actions), std::cref(menu),
                           retitleConsole);
    };
    tray.Run(onReady, [] {});
    // Run has closed the click channel and waited for onReady, so the loop
    // is started (or never will be) and is ending.
    if (loop.joinable()) loop.join();
}

void RunSystray(std::function<std::string()> primaryURL) {
    auto tray = NewSystemTray();
    DesktopActions actions = SystemActions(std::move(primaryURL));
    RunSystray(*tray, actions);
}

DesktopActions SystemActions(std::function<std::string()> primaryURL) {
    return DesktopActions{
        .primaryURL = std::move(primaryURL),
        .toggleConsole = winconsole::ToggleConsole,
        .isConsoleVisible = winconsole::IsConsoleVisible,
        .subclassSystrayWindow = winconsole::SubclassSystrayWindow,
        .installContextMenu = winregistry::InstallContextMenu,
        .uninstallContextMenu = winregistry::UninstallContextMenu,
        .notify = winregistry::ShowNotification,
        .openBrowser = OpenBrowser,
        .copyToClipboard = copyToClipboard,
    };
}

}  // namespace systray
