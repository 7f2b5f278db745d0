// The program's entry: parses the command line, installs or removes the
// file-manager menu, hands a share request to a running instance when there
// is one, and otherwise becomes the serving instance.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "cli.h"
#include "runtime.h"
#include "server/server.h"
#include "sharemgr/manager.h"
#include "systray/tray.h"
#include "web/static_fs.h"
#include "winconsole/console.h"
#include "winregistry/context_menu.h"
#include "winregistry/toast.h"

namespace {

constexpr const char* kAppTitle = "ZENT Share File";

// Prints one console line to the console of the process that started us.
void say(const std::string& line) {
    winconsole::AttachParentConsole();
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

int menuMode(base::Status (*operation)(), const char* failed, const char* done) {
    winconsole::AttachParentConsole();
    if (auto result = operation(); !result) {
        say(failed + result.error().Message() + "\n");
        return 1;
    }
    say(std::string(done) + "\n");
    return 0;
}

// Offers `path` to a running instance; true when it accepted and the user
// has been told.
bool handOff(const std::string& endpoint, const std::string& path, const char* verb,
             const char* noticePrefix) {
    auto abs = base::paths::Abs(path);
    std::string absPath = abs ? *abs : path;
    if (!tryIPCRequest(endpoint, absPath)) return false;
    winconsole::AttachParentConsole();
    winregistry::ShowNotification(
        kAppTitle, noticePrefix + base::paths::Base(absPath, base::paths::NativeFlavor()));
    say("Successfully " + std::string(verb) + " path via IPC: " + absPath + "\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    limitAllocatorCaching();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = cli::Parse(argc > 0 ? argv[0] : "zent-share", args);
    if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
        winconsole::AttachParentConsole();
        (exit->stream == cli::Stream::kStderr ? std::cerr : std::cout) << exit->text << std::flush;
        return exit->status;
    }
    const auto& opts = std::get<cli::Options>(parsed);

    if (opts.installContextMenu) {
        return menuMode(winregistry::InstallContextMenu, "Failed to install context menu: ",
                        "Successfully installed Windows Right-Click Context Menu!");
    }
    if (opts.uninstallContextMenu) {
        return menuMode(winregistry::UninstallContextMenu, "Failed to uninstall context menu: ",
                        "Successfully uninstalled Windows Context Menu!");
    }
    if (!opts.share.empty() && handOff("share", opts.share, "shared", "Shared: ")) return 0;
    if (!opts.unshare.empty() && handOff("unshare", opts.unshare, "unshared", "Unshared: ")) {
        return 0;
    }

    opts.noHide ? winconsole::ShowConsole() : winconsole::HideConsole();
    if (!winregistry::IsContextMenuInstalled()) (void)winregistry::InstallContextMenu();

    auto manager = sharemgr::NewManager();
    if (!manager) {
        say("Failed to initialize share manager: " + manager.error().Message() + "\n");
        return 1;
    }
    auto& shareMgr = **manager;
    if (!opts.pin.empty()) shareMgr.SetPIN(opts.pin);
    if (!opts.share.empty()) (void)shareMgr.AddShare(opts.share);
    if (!opts.unshare.empty()) (void)shareMgr.RemoveShare(opts.unshare);

    // Ports above the highest one cannot be bound and fall back like a busy one.
    int port = opts.port < 1 ? 80 : opts.port > 65535 ? 65536 : static_cast<int>(opts.port);
    server::Server srv(shareMgr, port, web::staticFS());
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
    saveRuntimeInfo(*bound, url);
    winregistry::ShowNotification(std::string(kAppTitle) + " Started", "Access files at " + url);

    if (opts.noTray) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    systray::RunSystray([&srv] { return srv.GetPrimaryURL(); });
    // Quit ends the process at once, cutting off transfers in progress; the
    // server is never stopped, so its destructor must not run.
    std::fflush(stdout);
    std::_Exit(0);
}
