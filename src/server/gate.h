#pragma once

// The access gate in front of every request: the Host rule, the Origin rule,
// the owner token, and the PIN presented and checked against the lockout.
// Who may call each route is data (`Access`) in the route table.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/budget.h"
#include "http/http.h"
#include "http/listener.h"
#include "server/lockout.h"
#include "server/netif.h"
#include "sharemgr/manager.h"

namespace server {

// True when `host` (a Host header, any port) names this server the way a
// visitor on the network or on this PC does: an IP address, "localhost", the
// machine's own name, a name of one label, a name under a suffix reserved for
// private networks ("local", "lan", "home.arpa", ...), or one of `allowed`;
// letter case aside. A request naming any other host comes from a page whose
// name was pointed at this server (DNS rebinding), so its Origin proves
// nothing.
bool IsOwnHost(std::string_view host, std::string_view machineName,
               std::span<const std::string> allowed = {});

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

// What the owner token does for a route. It counts only in a request that
// IsLocalShareRequest accepts.
enum class Owner {
    kNotAsked,      // nothing
    kInPlaceOfPIN,  // it stands in for the PIN
    kRequired,      // only the owner's programs, with it, may call the route
};

// Who may call a route, and how it runs.
struct Access {
    bool gated = true;             // needs the PIN when one is set
    const char* method = nullptr;  // the one method allowed, when set
    bool stateChanging = false;    // other methods than GET and HEAD need an
                                   // Origin that matches Host
    Owner owner = Owner::kNotAsked;
    bool remoteNeedsPIN = false;  // other devices only when a PIN is set
    http::Runs runs = http::Runs::kOnLoop;
    bool jsonBody = false;  // reads a small JSON body first
};

// Applies a route's Access to requests. Thread-safe.
class Gate {
 public:
    // `shares` holds the PIN and must outlive the gate. `allowedHosts` are
    // further names the API answers to (a VPN's or a reverse proxy's).
    Gate(sharemgr::Manager& shares, std::vector<std::string> allowedHosts);

    // A random secret made with the gate: see Server::OwnerToken.
    const std::string& OwnerToken() const { return ownerToken_; }

    // Applies `access` to the request; false after a refusal was written.
    bool Admit(http::ResponseWriter& w, http::Request& r, const Access& access);

    enum class PinCheck { kValid, kWrong, kLocked };
    // The PIN a request presents: header X-PIN, else query "pin" unless a
    // browser marks the request as sent by another site's page.
    static std::string PresentedPIN(const http::Request& r);
    // Checks a presented PIN; a wrong one that is not empty counts.
    PinCheck CheckPIN(const http::Request& r, const std::string& candidate);
    // The 401 (with the guesses left) or 429 (with when to retry) reply.
    void RefusePIN(http::ResponseWriter& w, const http::Request& r, PinCheck result);
    // X-PIN-Tries-Left after a wrong PIN; with none left, also Retry-After, so
    // the page can say at once how long the lockout lasts.
    void TellTriesLeft(http::ResponseWriter& w, const http::Request& r);
    // True when checking the request's PIN needs no hash.
    bool PinCheckIsCheap(const http::Request& r) const;
    // True when the request presents a PIN that verified before; never
    // hashes, never counts.
    bool RecallsPIN(const http::Request& r) const;
    // True when the request comes from this PC as IsLocalShareRequest asks
    // and presents the owner token.
    bool FromOwner(const http::Request& r) const;
    PinLockout& Lockout() { return lockout_; }

 private:
    // 128 bits: beyond guessing, and no request can learn it from the server.
    static constexpr std::size_t kOwnerTokenBytes = 16;

    void setRetryAfter(http::ResponseWriter& w, const http::Peer& client);

    sharemgr::Manager& shares_;
    const std::vector<std::string> allowedHosts_;
    const std::string machineName_;
    const std::string ownerToken_;
    PinLockout lockout_;
};

}  // namespace server
