#pragma once

// The HTTP side of the program: binds a port and wires the route table (who
// may call what, where it runs, which handler serves it) to the gate and the
// handlers.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "http/http.h"
#include "http/listener.h"
#include "http/mux.h"
#include "server/gate.h"
#include "server/handlers.h"
#include "server/lockout.h"
#include "server/netif.h"
#include "server/resumable.h"
#include "sharemgr/manager.h"
#include "thumb/thumbnailer.h"
#include "web/static_fs.h"

namespace server {

// The ports Start tries, in order: the configured one, 8080 unless that was
// configured, 8081, 8888, 9090.
std::vector<int> PortsToTry(int configured);

// Where thumbnails are cached: "zent-share/thumbnails" in the platform's
// cache folder (base::appdata::CacheDir), which stays on this PC.
std::string ThumbnailCacheDir();

class Server {
 public:
    // `shareMgr` must outlive the server. A `port` below 1 stands for 80.
    // `allowedHosts` are further names the API answers to (a VPN's or a
    // reverse proxy's). Thumbnails are cached in `thumbnailDir`; resumable
    // uploads are recorded in "uploads" beside the registry.
    Server(sharemgr::Manager& shareMgr, int port, std::span<const web::StaticFile> staticFS,
           std::vector<std::string> allowedHosts = {},
           std::string thumbnailDir = ThumbnailCacheDir());
    // Stops accepting and waits for the serving thread. The program itself
    // never stops its server; tests do.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the first free port of the configured one, 8080, 8081, 8888, 9090,
    // else one the system picks, and starts serving on a background thread.
    base::Result<int> Start(http::Limits limits = {});
    // Start with an explicit list of ports (0 lets the system choose), limits
    // and interfaces. Tests use {0} on loopback only.
    base::Result<int> StartOnPorts(const std::vector<int>& ports, http::Limits limits = {},
                                   http::Interfaces on = http::Interfaces::kAll);
    int GetActualPort() const;
    std::string GetPrimaryURL() const;
    // The server's name on the network ("http://pc.local:8080") once the
    // program has announced it there, for /api/status; "" takes it back.
    // Any thread.
    void SetLocalURL(const std::string& url);
    // Why the first port tried could not be bound ("" when it was), so that
    // the start can say why it serves elsewhere.
    std::string PortFallbackReason() const;
    // A random secret of this server, made when it is constructed. The
    // program keeps it in the runtime record, which only the user can read,
    // so a request that presents it comes from the user's own programs: only
    // such a request may share a folder, and it needs no PIN to share or
    // unshare (a hand-off from the file manager cannot ask for one).
    const std::string& OwnerToken() const { return gate.OwnerToken(); }

    // Where to tell, a line at a time, what each share and unshare request
    // did: the hand-offs of the file manager's menu among them. Set before
    // Start.
    void TellSharesTo(std::function<void(std::string_view line)> tell) { tell_ = std::move(tell); }

    // The whole request path (gate and routes), for Start and for tests that
    // present requests directly.
    void ServeHTTP(http::ResponseWriter& w, http::Request& r);
    // Where a request's handler runs: on a worker thread when its route may
    // block or its PIN must be hashed; a small JSON body is read first.
    http::Plan Placement(const http::Request& r);

 private:
    struct Route {
        const char* path;
        Handle handle;
        Access access;
    };
    static const Route kRoutes[];
    // The access rule of a path: its route's, else the site root's.
    Access accessOf(std::string_view path) const;

    sharemgr::Manager& shareMgr;
    int port;
    std::atomic<int> actualPort = 0;
    std::atomic<std::shared_ptr<const std::string>> localURL;
    std::string fallbackReason;
    std::unique_ptr<http::Listener> listener;
    std::thread serving;
    mutable std::mutex mu;
    std::span<const web::StaticFile> staticFS;
    Gate gate;
    thumb::Thumbnailer thumbs;
    ResumableUploads uploads;
    std::function<void(std::string_view line)> tell_;
    const Context context{shareMgr, gate, thumbs, uploads, staticFS, actualPort, localURL, tell_};
    http::Mux mux;
};

}  // namespace server
