// The program's entry: parses the command line, installs or removes the
// file-manager menu, hands a share request to a running instance when there
// is one, and otherwise becomes the serving instance.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "cli.h"
#include "runtime.h"
#include "server/mdns.h"
#include "server/server.h"
#include "sharemgr/manager.h"
#include "startup.h"
#include "systray/tray.h"
#include "web/static_fs.h"
#include "winconsole/console.h"
#include "winregistry/app_entry.h"
#include "winregistry/context_menu.h"
#include "winregistry/toast.h"

namespace {

constexpr const char* kAppTitle = "ZENT Share File";
// The start-up lines wait at most this long for the name on the network, so
// a responder that does not answer holds up only them, never the serving.
constexpr auto kNameWait = std::chrono::seconds(5);

// Prints one console line to the console of the process that started us.
void say(const std::string& line) {
    winconsole::AttachParentConsole();
    winconsole::Print(line);
}

int menuMode(base::Status (*operation)(), std::string_view failed, std::string_view done) {
    winconsole::AttachParentConsole();
    if (auto result = operation(); !result) {
        say(std::string(failed) + result.error().Message() + "\n");
        return 1;
    }
    say(std::string(done) + "\n");
    return 0;
}

// Offers `path` to a running instance. Returns this process's exit status
// when the instance settled the request, one way or the other; nothing when
// there is no instance to hand to, and this process is to serve instead.
std::optional<int> handOff(const std::string& endpoint, const std::string& path, const char* verb,
                           const char* noticePrefix) {
    auto abs = base::paths::Abs(path);
    std::string absPath = abs ? *abs : path;
    std::string name = base::paths::Base(absPath, base::paths::NativeFlavor());
    const HandOffResult result = tryIPCRequest(endpoint, absPath);
    std::string reason;
    switch (result.outcome) {
        case HandOff::kNoInstance:
            return std::nullopt;
        case HandOff::kAccepted:
            winconsole::AttachParentConsole();
            winregistry::ShowNotification(kAppTitle, noticePrefix + name);
            say("Successfully " + std::string(verb) + " path via IPC: " + absPath + "\n");
            return 0;
        case HandOff::kRefused:
            reason = result.reason.empty() ? "the running instance refused it" : result.reason;
            break;
        case HandOff::kTimedOut:
            reason = "the running instance did not answer in time";
            break;
    }
    // A live instance holds the port and the runtime record: starting a
    // second server here would take the record from it.
    winregistry::ShowNotification(kAppTitle, "Failed to " + endpoint + " " + name + ": " + reason);
    say("Failed to " + endpoint + " path via IPC: " + absPath + ": " + reason + "\n");
    return 1;
}

// Tells the owner when the registry document could not be read at the start.
void tellOfDamage(const sharemgr::Manager& shares) {
    if (const std::string& kept = shares.DamagedDocument(); !kept.empty()) {
        const std::string message = "The list of shares could not be read and is kept as " + kept +
                                    "; shares and PIN start empty.";
        say(message + "\n");
        winregistry::ShowNotification(kAppTitle, message);
    }
}

// Removes `path` from the registry when no instance runs to hand it to.
int unshareWithoutInstance(const std::string& path) {
    const std::string absPath = base::paths::Abs(path).value_or(path);
    auto manager = sharemgr::NewManager();
    auto removed =
        manager ? (*manager)->RemoveShare(absPath) : base::Status(std::unexpected(manager.error()));
    if (!removed) {
        say("Failed to unshare path: " + absPath + ": " + removed.error().Message() + "\n");
        return 1;
    }
    winregistry::ShowNotification(
        kAppTitle, "Unshared: " + base::paths::Base(absPath, base::paths::NativeFlavor()));
    say("Successfully unshared path: " + absPath + "\n");
    return 0;
}

// A start while another instance holds the claim: a plain one opens the
// running instance's page; a hand-off that it did not answer fails.
int answerSecondStart(const cli::Options& opts) {
    winconsole::AttachParentConsole();
    if (!opts.share.empty() || !opts.unshare.empty()) {
        const std::string& path = opts.share.empty() ? opts.unshare : opts.share;
        say("Failed to " + std::string(opts.share.empty() ? "unshare" : "share") +
            " path: " + base::paths::Abs(path).value_or(path) +
            ": another instance is running and did not answer\n");
        return 1;
    }
    auto record = loadRuntimeInfo();
    const std::string url = record ? record->URL : "";
    say(std::string(kAppTitle) + " is already running" + (url.empty() ? "" : ": " + url) + "\n");
    if (!url.empty()) systray::OpenBrowser(url);
    return 0;
}

// Paths travel as UTF-8 (the hand-off, the registry document, the page); a
// name that is not valid UTF-8 would arrive mangled and be lost at the next
// start, so it is refused before anything is handed off or registered.
bool representable(const std::string& path, const std::string& endpoint) {
    if (base::IsValidUtf8(path)) return true;
    std::string shown = base::ToValidUtf8(path);
    winregistry::ShowNotification(kAppTitle,
                                  "Cannot " + endpoint + " a path whose name is not valid UTF-8");
    say("Failed to " + endpoint + " path: " + shown + ": the name is not valid UTF-8\n");
    return false;
}

// The start-up lines, where someone can read them.
void announce(const server::Server& srv, int requestedPort, const std::string& url, bool terminal,
              const std::shared_future<std::string>& localURL) {
    StartReport report{.port = srv.GetActualPort(),
                       .requestedPort = requestedPort,
                       .fallbackReason = srv.PortFallbackReason(),
                       .primaryURL = url,
                       .urls = {},
                       .localURL = localURL.wait_for(kNameWait) == std::future_status::ready
                                       ? localURL.get()
                                       : ""};
    for (const std::string& ip : server::GetLocalIPs()) {
        report.urls.push_back(server::FormatURL(ip, report.port));
    }
    winconsole::Print(StartLines(report, terminal ? Colors::kAnsi : Colors::kNone));
}

}  // namespace

int main(int argc, char** argv) {
    if (winconsole::ServeAsConsoleHost()) return 0;
    limitAllocatorCaching();
    std::vector<std::string> args = commandLineArguments(argc, argv);
    auto parsed = cli::Parse(argc > 0 ? argv[0] : "zent-share", args);
    if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
        winconsole::AttachParentConsole();
        (exit->stream == cli::Stream::kStderr ? std::cerr : std::cout) << exit->text << std::flush;
        return exit->status;
    }
    const auto& opts = std::get<cli::Options>(parsed);
    // Its toasts and windows belong to the Start menu's shortcut.
    winregistry::AdoptAppUserModelID();

    const winregistry::ContextMenuWords& words = winregistry::MenuWords();
    if (opts.installContextMenu) {
        return menuMode(winregistry::InstallContextMenu, words.installFailed, words.installedLine);
    }
    if (opts.uninstallContextMenu) {
        return menuMode(winregistry::UninstallContextMenu, words.uninstallFailed,
                        words.uninstalledLine);
    }
    if (!representable(opts.share, "share") || !representable(opts.unshare, "unshare")) return 1;
    // One instance of the user serves, and only it writes the registry.
    bool alone = claimSingleInstance();
    // An instance that is ending (Quit, a kill) lets go of it in a moment.
    for (int i = 0; i < 10 && !alone && opts.share.empty() && opts.unshare.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        alone = claimSingleInstance();
    }
    // Another instance that has not written its record yet (it is starting)
    // gets a moment to answer.
    const auto handOffDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (!opts.share.empty()) {
            if (auto status = handOff("share", opts.share, "shared", "Shared: ")) return *status;
        }
        if (!opts.unshare.empty()) {
            if (auto status = handOff("unshare", opts.unshare, "unshared", "Unshared: "))
                return *status;
        }
        if (alone || (opts.share.empty() && opts.unshare.empty()) ||
            std::chrono::steady_clock::now() >= handOffDeadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (!alone) return answerSecondStart(opts);
    // Nothing runs: the registry is changed, and nothing is served.
    if (!opts.unshare.empty() && opts.share.empty()) return unshareWithoutInstance(opts.unshare);

    opts.noHide ? winconsole::ShowConsole() : winconsole::HideConsole();
    // Put in place, or pointed at this copy of the program, unless the owner
    // removed them.
    if (!winregistry::ContextMenuRemovedByOwner() && !winregistry::IsContextMenuInstalled()) {
        (void)winregistry::InstallContextMenu();
    }

    auto manager = sharemgr::NewManager();
    if (!manager) {
        say("Failed to initialize share manager: " + manager.error().Message() + "\n");
        return 1;
    }
    auto& shareMgr = **manager;
    tellOfDamage(shareMgr);
    if (!opts.pin.empty()) shareMgr.SetPIN(opts.pin);
    if (!opts.share.empty()) {
        if (auto added = shareMgr.AddShare(opts.share); !added) {
            const std::string absPath = base::paths::Abs(opts.share).value_or(opts.share);
            winregistry::ShowNotification(
                kAppTitle, "Failed to share " + absPath + ": " + added.error().Message());
            say("Failed to share path: " + absPath + ": " + added.error().Message() + "\n");
            return 1;
        }
    }
    if (!opts.unshare.empty()) (void)shareMgr.RemoveShare(opts.unshare);

    // Ports above the highest one cannot be bound and fall back like a busy one.
    int port = opts.port < 1 ? 80 : opts.port > 65535 ? 65536 : static_cast<int>(opts.port);
    server::Server srv(shareMgr, port, web::staticFS(), opts.allowHosts);
    srv.TellSharesTo([](std::string_view line) { winconsole::Print(line); });
    http::Limits limits;
    limits.maxConnections = static_cast<std::size_t>(std::max<int64_t>(opts.maxConnections, 1));
    limits.maxClientConnections =
        static_cast<std::size_t>(std::max<int64_t>(opts.maxClientConnections, 0));
    auto bound = srv.Start(limits);
    if (!bound) {
        say("Failed to start server: " + bound.error().Message() + "\n");
        return 1;
    }
    std::string url = srv.GetPrimaryURL();
    saveRuntimeInfo(*bound, url, srv.OwnerToken());
    // The name on the network, from a responder that may be slow or absent,
    // is asked for on a thread of its own while the server serves.
    auto announced = std::make_shared<std::promise<std::string>>();
    const std::shared_future<std::string> localURL = announced->get_future().share();
    server::Announce(*bound, kAppTitle, [&srv, announced, port = *bound](std::string host) {
        const std::string named = host.empty() ? "" : server::FormatURL(host, port);
        srv.SetLocalURL(named);
        announced->set_value(named);
    });

    std::string noTrayReason = opts.noTray ? "" : systray::TrayUnavailableReason();
    const std::string startTitle = std::string(kAppTitle) + " Started";
    if (opts.noTray || !noTrayReason.empty()) {
        // Without a tray the notification is the one place on the desktop
        // that shows the URL: it stays, and offers to open it.
        winregistry::ShowLinkNotification(startTitle, "Access files at " + url,
                                          [url] { systray::OpenBrowser(url); });
        if (opts.noTray) winconsole::AttachParentConsole();
        if (!noTrayReason.empty()) {
            std::printf("No system tray (%s): serving without a tray icon\n", noTrayReason.c_str());
        }
        announce(srv, port, url, winconsole::IsTerminal(), localURL);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    winregistry::ShowNotification(startTitle, "Access files at " + url);
    // The console window, shown now or later, opens with them too.
    if (winconsole::IsTerminal() || winconsole::HasConsoleWindow()) {
        announce(srv, port, url, winconsole::IsTerminal(), localURL);
    }
    systray::RunSystray([&srv] { return srv.GetPrimaryURL(); });
    // Quit ends the process at once, cutting off transfers in progress; the
    // server is never stopped, so its destructor must not run.
    std::fflush(stdout);
    std::_Exit(0);
}
