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

#include "base/crypto.h"
#include "base/error.h"
#include "base/fs.h"
#include "http/budget.h"
#include "http/http.h"
#include "http/mux.h"
#include "http/server.h"
#include "sharemgr/manager.h"
#include "thumb/thumbnailer.h"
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

// True when `host` (a Host header, any port) names this server the way a
// visitor on the network or on this PC does: an IP address, "localhost", the
// machine's own name, a name of one label, a name under a suffix reserved for
// private networks ("local", "lan", "home.arpa", ...), or one of `allowed`;
// letter case aside. A request naming any other host comes from a page whose
// name was pointed at this server (DNS rebinding), so its Origin proves
// nothing.
bool IsOwnHost(std::string_view host, std::string_view machineName,
               std::span<const std::string> allowed = {});

// Where thumbnails are cached: "zent-share/thumbnails" in the platform's
// cache folder (base::appdata::CacheDir), which stays on this PC.
std::string ThumbnailCacheDir();

// The primary URL for `host` and `port`: no port part when the port is 80.
std::string FormatURL(const std::string& host, int port);

// Counts wrong PINs per address and, for IPv6, per /64: an address with
// kMaxFailures within kWindow, or a /64 with kMaxNetworkFailures, is refused
// until the oldest of them has aged out. Every device of a home network
// shares one /64, so a /64-wide count of 10 would let one device lock out
// all the others; its own larger count still bounds what rotating through
// the /64's addresses gains. A guess takes its slot in both before it is
// checked and gives it back when it was right, so however many guesses
// arrive at once, at most kMaxFailures per address are ever checked.
// Thread-safe.
class PinLockout {
 public:
    static constexpr int kMaxFailures = 10;
    static constexpr int kMaxNetworkFailures = 100;
    static constexpr std::chrono::minutes kWindow{10};
    using Clock = std::chrono::steady_clock;

    struct Slot {
        http::Peer peer;
        Clock::time_point taken;
    };

    bool Blocked(const http::Peer& peer, Clock::time_point now = Clock::now());
    // Guesses the peer has left in the window: the fewer of its address's and
    // its /64's.
    int Left(const http::Peer& peer, Clock::time_point now = Clock::now());
    // Until a blocked peer may guess again; 0 when it may now.
    std::chrono::seconds RetryAfter(const http::Peer& peer, Clock::time_point now = Clock::now());
    // Counts a guess as failed until it is given back; nothing when the peer
    // has no guess left.
    std::optional<Slot> Take(const http::Peer& peer, Clock::time_point now = Clock::now());
    void GiveBack(const Slot& slot);

 private:
    // Times of the failures in the window, oldest first, by address or /64.
    using Failures = std::map<std::string, std::deque<Clock::time_point>, std::less<>>;
    // Calls f(failures, key, cap) for each count that binds `peer`.
    template <class F>
    void eachCount(const http::Peer& peer, F f);
    int leftLocked(const http::Peer& peer);
    void prune(Clock::time_point now);

    std::mutex mu_;
    Failures addresses_;
    Failures networks_;
};

// True when a request may add a share: it comes from a loopback peer, names a
// loopback host (or "localhost") in Host, and carries no Origin header. This
// keeps web pages and DNS-rebinding tricks from sharing folders of the PC;
// the owner token (Server::OwnerToken) keeps other accounts of the PC out.
bool IsLocalShareRequest(bool peerIsLoopback, std::string_view host, std::string_view origin);

// The request header that carries the owner token.
inline constexpr std::string_view kOwnerTokenHeader = "X-Owner-Token";

// True when `origin` (an Origin header, possibly empty) names a different
// host and port than `host` (the Host header). An empty origin is same-site.
bool IsCrossOrigin(std::string_view origin, std::string_view host);

// The request's peer, as the lockout counts it.
http::Peer peerOf(const http::Request& r);

class Server {
 public:
    // `shareMgr` must outlive the server. A `port` below 1 stands for 80.
    // `allowedHosts` are further names the API answers to (a VPN's or a
    // reverse proxy's). Thumbnails are cached in `thumbnailDir`.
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
    // Why the first port tried could not be bound ("" when it was), so that
    // the start can say why it serves elsewhere.
    std::string PortFallbackReason() const;
    // A random secret of this server, made when it is constructed. The
    // program keeps it in the runtime record, which only the user can read,
    // so a request that presents it comes from the user's own programs: only
    // such a request may share a folder, and it needs no PIN to share or
    // unshare (a hand-off from the file manager cannot ask for one).
    const std::string& OwnerToken() const { return ownerToken; }

    // The whole request path (gate and routes), for Start and for tests that
    // present requests directly.
    void ServeHTTP(http::ResponseWriter& w, http::Request& r);
    // Where a request's handler runs: on a worker thread when its route may
    // block or its PIN must be hashed; a small JSON body is read first.
    http::Plan Placement(const http::Request& r);

    // The JSON bodies of the routes that take one: a PIN or a path. Each is
    // read whole into memory before its handler runs, so the limit bounds
    // what a client's connections can hold.
    static constexpr std::size_t kMaxJSONBody = 128 << 10;

 private:
    // What the owner token does for a route. It counts only in a request
    // that IsLocalShareRequest accepts.
    enum class Owner {
        kNotAsked,      // nothing
        kInPlaceOfPIN,  // it stands in for the PIN
        kRequired,      // only the owner's programs, with it, may call the route
    };
    // Who may call a route, and how it runs.
    struct Access {
        bool gated = true;             // needs the PIN when one is set
        const char* method = nullptr;  // the one method allowed, when set
        bool stateChanging = false;    // a POST whose Origin must match Host
        Owner owner = Owner::kNotAsked;
        bool remoteNeedsPIN = false;  // other devices only when a PIN is set
        http::Runs runs = http::Runs::kOnLoop;
        bool jsonBody = false;  // reads a JSON body of at most kMaxJSONBody bytes
    };
    struct Route {
        const char* path;
        void (Server::*handle)(http::ResponseWriter&, http::Request&);
        Access access;
    };
    static const Route kRoutes[];
    // The access rule of a path: its route's, else the site root's.
    Access accessOf(std::string_view path) const;
    // Applies `access` to the request; false after a refusal was written.
    bool admit(http::ResponseWriter& w, http::Request& r, const Access& access);
    void handleStatus(http::ResponseWriter& w, http::Request& r);
    void handleQRCode(http::ResponseWriter& w, http::Request& r);
    void handleShares(http::ResponseWriter& w, http::Request& r);
    void handleShare(http::ResponseWriter& w, http::Request& r);
    void handleUnshare(http::ResponseWriter& w, http::Request& r);
    void handleBrowse(http::ResponseWriter& w, http::Request& r);
    void handleDownload(http::ResponseWriter& w, http::Request& r);
    void handlePreview(http::ResponseWriter& w, http::Request& r);
    void handleThumbnail(http::ResponseWriter& w, http::Request& r);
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
    // Resolves the request's target. When resolution fails, replies with its
    // message: 400 for a name the system would not read as written, else 403;
    // when the target has no details or is not what `want` asks for, replies
    // `status` with `message`; a file wanted that is a pipe, socket or device
    // is 403 (reading it could block for ever).
    // Returns nothing after a reply.
    std::optional<Target> resolveTarget(http::ResponseWriter& w, const http::Request& r, Want want,
                                        int status, std::string_view message);

    // Removes upload temporaries that ended processes left in the shared
    // folders (the next upload into a folder removes them there too).
    void removeUploadLeftovers();

    // The PIN a request presents: header X-PIN, else query "pin" unless a
    // browser marks the request as sent by another site's page.
    static std::string presentedPIN(const http::Request& r);
    // True when the request comes from this PC as IsLocalShareRequest asks
    // and presents the owner token.
    bool fromOwner(const http::Request& r) const;
    enum class PinCheck { kValid, kWrong, kLocked };
    // Checks a presented PIN; a wrong one that is not empty counts.
    PinCheck checkPIN(const http::Request& r, const std::string& candidate);
    // True when checking the request's PIN needs no hash.
    bool pinCheckIsCheap(const http::Request& r);
    // The 401 (with the guesses left) or 429 (with when to retry) reply.
    void refusePIN(http::ResponseWriter& w, const http::Request& r, PinCheck result);
    // True when no PIN is set or the request presents one that verified
    // before; never hashes, never counts.
    bool mayListShares(const http::Request& r);

    sharemgr::Manager& shareMgr;
    int port;
    int actualPort = 0;
    std::string fallbackReason;
    std::unique_ptr<http::Listener> listener;
    std::thread serving;
    mutable std::mutex mu;
    std::span<const web::StaticFile> staticFS;

    // 128 bits: beyond guessing, and no request can learn it from the server.
    static constexpr std::size_t kOwnerTokenBytes = 16;
    const std::string ownerToken = base::crypto::Hex(base::crypto::RandomBytes(kOwnerTokenBytes));
    std::string machineName = GetHostName();
    std::vector<std::string> allowedHosts;
    http::Mux mux;
    PinLockout lockout;
    thumb::Thumbnailer thumbs;
};

}  // namespace server
