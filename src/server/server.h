#pragma once

// The HTTP side of the program: binds a port, serves the JSON and file API and
// the web client, and puts the access gate in front of everything.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "http/http.h"
#include "http/server.h"
#include "sharemgr/manager.h"
#include "web/static_fs.h"
#include "zip/walk.h"

namespace server {

// The usable IPv4 addresses of the PC: interfaces that are up and not
// loopback, in the system's order, IPv4-mapped IPv6 turned into IPv4.
std::vector<std::string> GetLocalIPs();

// The ports Start tries, in order: the configured one, 8080 unless that was
// configured, 8081, 8888, 9090.
std::vector<int> PortsToTry(int configured);

// The machine's own host name ("" when unknown).
std::string GetHostName();

// True when `host` (a Host header) names this server the way a visitor on the
// network or on this PC does: an IP address, "localhost", or the machine's
// own name (also with ".local"). A state-changing request that names any
// other host comes from a page whose name was pointed at this server (DNS
// rebinding), so its Origin proves nothing.
bool IsOwnHost(std::string_view host, std::string_view machineName);

// The primary URL for `host` and `port`: no port part when the port is 80.
std::string FormatURL(const std::string& host, int port);

// Counts wrong PINs per client address; an address with kMaxFailures within
// kWindow is refused until the oldest of them has aged out. Thread-safe.
class PinLockout {
 public:
    static constexpr int kMaxFailures = 10;
    static constexpr std::chrono::minutes kWindow{10};
    using Clock = std::chrono::steady_clock;

    bool Blocked(const std::string& address, Clock::time_point now = Clock::now());
    void RecordFailure(const std::string& address, Clock::time_point now = Clock::now());

 private:
    void prune(Clock::time_point now);

    std::mutex mu_;
    std::map<std::string, std::deque<Clock::time_point>> failures_;
};

// True when a request may add a share: it comes from a loopback peer, names a
// loopback host (or "localhost") in Host, and carries no Origin header. This
// keeps web pages and DNS-rebinding tricks from sharing folders of the PC.
bool IsLocalShareRequest(bool peerIsLoopback, std::string_view host, std::string_view origin);

// True when `origin` (an Origin header, possibly empty) names a different
// host and port than `host` (the Host header). An empty origin is same-site.
bool IsCrossOrigin(std::string_view origin, std::string_view host);

// The lockout key of a request's peer: IPv4-mapped IPv6 counts as IPv4.
std::string clientKey(const http::Request& r);

class Server {
 public:
    // `shareMgr` must outlive the server. A `port` below 1 stands for 80.
    Server(sharemgr::Manager& shareMgr, int port, std::span<const web::StaticFile> staticFS);
    // Stops accepting and waits for the serving thread. The program itself
    // never stops its server; tests do.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the first free port of the configured one, 8080, 8081, 8888, 9090,
    // else one the system picks, and starts serving on a background thread.
    base::Result<int> Start();
    // Start with an explicit list of ports (0 lets the system choose), limits
    // and interfaces. Tests use {0} on loopback only.
    base::Result<int> StartOnPorts(const std::vector<int>& ports, http::Limits limits = {},
                                   http::Interfaces on = http::Interfaces::kAll);
    int GetActualPort() const;
    std::string GetPrimaryURL() const;

    // The whole request path (gate and routes), for Start and for tests that
    // present requests directly.
    void ServeHTTP(http::ResponseWriter& w, http::Request& r);

 private:
    http::Handler authMiddleware(http::Handler next);
    void handleStatus(http::ResponseWriter& w, http::Request& r);
    void handleQRCode(http::ResponseWriter& w, http::Request& r);
    void handleShares(http::ResponseWriter& w, http::Request& r);
    void handleShare(http::ResponseWriter& w, http::Request& r);
    void handleUnshare(http::ResponseWriter& w, http::Request& r);
    void handleBrowse(http::ResponseWriter& w, http::Request& r);
    void handleDownload(http::ResponseWriter& w, http::Request& r);
    void handlePreview(http::ResponseWriter& w, http::Request& r);
    void handleZip(http::ResponseWriter& w, http::Request& r);
    void handleUpload(http::ResponseWriter& w, http::Request& r);
    void handlePIN(http::ResponseWriter& w, http::Request& r);
    void handleSiteRoot(http::ResponseWriter& w, http::Request& r);

    // What a file endpoint's share_id and subpath name, with its details.
    struct Target {
        sharemgr::Manager::Resolved resolved;
        base::fs::Info info;
    };
    enum class Want { kAny, kFile, kFolder };
    // Resolves the request's target. When resolution fails, replies 403 with
    // its message; when the target has no details or is not what `want`
    // asks for, replies `status` with `message`; a file wanted that is a
    // pipe, socket or device is 403 (reading it could block for ever).
    // Returns nothing after a reply.
    std::optional<Target> resolveTarget(http::ResponseWriter& w, const http::Request& r, Want want,
                                        int status, std::string_view message);

    // Removes upload temporaries that ended processes left in the shared
    // folders (the next upload into a folder removes them there too).
    void removeUploadLeftovers();

    // The PIN a request presents: header X-PIN, else query "pin".
    static std::string presentedPIN(const http::Request& r);
    // Checks a presented PIN and counts it when wrong and not empty.
    bool checkPIN(const http::Request& r, const std::string& candidate);
    // True when no PIN is set or the request presents it.
    bool mayListShares(const http::Request& r);

    sharemgr::Manager& shareMgr;
    int port;
    int actualPort = 0;
    std::unique_ptr<http::Listener> listener;
    std::thread serving;
    mutable std::mutex mu;
    std::span<const web::StaticFile> staticFS;

    std::string machineName = GetHostName();
    // Where the ZIP compresses the next file while the current one is sent.
    zip::Runner runInBackground = zip::ThreadRunner();
    http::Handler routes;
    PinLockout lockout;
};

}  // namespace server
