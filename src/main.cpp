// The program's entry: parses the command line, hands a share request to a
// running instance when there is one, and otherwise becomes the serving
// instance.

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "cli.h"
#include "runtime.h"
#include "server/server.h"
#include "sharemgr/manager.h"
#include "web/static_fs.h"

namespace {

// Offers `path` to a running instance; true when it accepted.
bool handOff(const std::string& endpoint, const std::string& path, const char* done) {
    auto abs = base::paths::Abs(path);
    std::string absPath = abs ? *abs : path;
    if (!tryIPCRequest(endpoint, absPath)) return false;
    std::printf("Successfully %s path via IPC: %s\n", done, absPath.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = cli::Parse(argc > 0 ? argv[0] : "zent-share", args);
    if (auto* exit = std::get_if<cli::Exit>(&parsed)) {
        (exit->stream == cli::Stream::kStderr ? std::cerr : std::cout) << exit->text << std::flush;
        return exit->status;
    }
    const auto& opts = std::get<cli::Options>(parsed);

    if (!opts.share.empty() && handOff("share", opts.share, "shared")) return 0;
    if (!opts.unshare.empty() && handOff("unshare", opts.unshare, "unshared")) return 0;

    auto manager = sharemgr::NewManager();
    if (!manager) {
        std::printf("Failed to initialize share manager: %s\n", manager.error().Message().c_str());
        return 1;
    }
    auto& shareMgr = **manager;
    if (!opts.pin.empty()) shareMgr.SetPIN(opts.pin);
    if (!opts.share.empty()) (void)shareMgr.AddShare(opts.share);
    if (!opts.unshare.empty()) (void)shareMgr.RemoveShare(opts.unshare);

    server::Server srv(shareMgr, opts.port < 1 ? 80 : static_cast<int>(opts.port), web::staticFS());
    auto port = srv.Start();
    if (!port) {
        std::printf("Failed to start server: %s\n", port.error().Message().c_str());
        return 1;
    }
    saveRuntimeInfo(*port, srv.GetPrimaryURL());

    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
