#include "server/gate.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"

namespace server {
namespace {

// Name suffixes reserved for private networks, or that home routers hand out
// for the devices on them: no public site can be reached by such a name.
constexpr std::array<std::string_view, 10> kPrivateSuffixes = {
    "local",       "lan",      "home", "home.arpa", "internal",
    "localdomain", "intranet", "corp", "private",   "fritz.box"};

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Splits "host:port", "[v6]:port" or "host" into a lower-case host and port.
std::pair<std::string, std::string> splitHostPort(std::string_view hostport,
                                                  std::string_view defaultPort) {
    std::string_view host = hostport, port = defaultPort;
    if (hostport.starts_with('[')) {
        auto close = hostport.find(']');
        if (close != std::string_view::npos) {
            host = hostport.substr(1, close - 1);
            auto rest = hostport.substr(close + 1);
            if (rest.starts_with(':') && rest.size() > 1) port = rest.substr(1);
        }
    } else if (auto colon = hostport.rfind(':');
               colon != std::string_view::npos && hostport.find(':') == colon) {
        host = hostport.substr(0, colon);
        if (colon + 1 < hostport.size()) port = hostport.substr(colon + 1);
    }
    return {lower(host), std::string(port)};
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 in dotted form.
    return host.starts_with("127.") && std::ranges::all_of(host, [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
           });
}

bool isIPv4Literal(const std::string& host) {
    int parts = 0, digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts, digits = 0;
        } else if (std::isdigit(static_cast<unsigned char>(c)) && ++digits <= 3) {
            continue;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

// A DNS name of letters, digits and hyphens between dots.
bool isHostName(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    return std::ranges::all_of(
               name, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }) &&
           name.find("..") == std::string::npos;
}

// True when a browser marks the request as made by a page of another site:
// a PIN in such a request's URL was put there by that page.
bool isCrossSite(const http::Request& r) {
    if (http::EqualFoldASCII(r.headers.Get("Sec-Fetch-Site"), "cross-site")) return true;
    const std::string host = r.headers.Get("Host");
    if (IsCrossOrigin(r.headers.Get("Origin"), host)) return true;
    std::string referer = r.headers.Get("Referer");
    if (referer.empty()) return false;
    // The origin of the referring page: scheme, host and port.
    auto hostStart = referer.find("://");
    auto end = hostStart == std::string::npos ? std::string::npos
                                              : referer.find_first_of("/?#", hostStart + 3);
    return IsCrossOrigin(referer.substr(0, end), host);
}

}  // namespace

http::Peer peerOf(const http::Request& r) { return http::PeerOf(r.remoteAddress); }

bool IsCrossOrigin(std::string_view origin, std::string_view host) {
    if (origin.empty()) return false;
    std::string_view rest = origin;
    std::string_view defaultPort;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7), defaultPort = "80";
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8), defaultPort = "443";
    } else {
        return true;  // "null" and every other scheme
    }
    if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
    return splitHostPort(rest, defaultPort) != splitHostPort(host, "80");
}

bool IsLocalShareRequest(bool peerIsLoopback, std::string_view host, std::string_view origin) {
    return peerIsLoopback && origin.empty() && isLoopbackHost(splitHostPort(host, "80").first);
}

bool IsOwnHost(std::string_view host, std::string_view machineName,
               std::span<const std::string> allowed) {
    if (host.empty()) return true;  // HTTP/1.0 without Host: not a browser
    bool bracketed = host.starts_with('[');
    std::string name = splitHostPort(host, "80").first;
    if (bracketed) return name.find(':') != std::string::npos;  // an IPv6 literal
    if (name == "localhost" || isIPv4Literal(name)) return true;
    if (name == lower(machineName)) return true;
    for (const auto& a : allowed) {
        if (name == lower(a)) return true;
    }
    if (!isHostName(name)) return false;
    // A name of one label is resolved on the local network only.
    if (name.find('.') == std::string::npos) {
        return !std::ranges::all_of(name, [](unsigned char c) { return std::isdigit(c); });
    }
    return std::ranges::any_of(kPrivateSuffixes, [&](std::string_view suffix) {
        return name.size() > suffix.size() && name.ends_with(suffix) &&
               name[name.size() - suffix.size() - 1] == '.';
    });
}

Gate::Gate(sharemgr::Manager& shares, std::vector<std::string> allowedHosts)
    : shares_(shares),
      allowedHosts_(std::move(allowedHosts)),
      machineName_(GetHostName()),
      ownerToken_(base::crypto::Hex(base::crypto::RandomBytes(kOwnerTokenBytes))) {}

std::string Gate::PresentedPIN(const http::Request& r) {
    std::string pin = r.headers.Get("X-PIN");
    if (pin.empty() && !isCrossSite(r)) pin = r.Query("pin");
    return pin;
}

bool Gate::PinCheckIsCheap(const http::Request& r) const {
    std::string pin = PresentedPIN(r);
    return base::TrimSpace(pin).empty() || shares_.RecallsPIN(pin);
}

Gate::PinCheck Gate::CheckPIN(const http::Request& r, const std::string& candidate) {
    http::Peer client = peerOf(r);
    // A correct PIN does not lift a lockout: else the lockout would tell
    // which guess was right.
    if (lockout_.Blocked(client)) return PinCheck::kLocked;
    if (shares_.RecallsPIN(candidate)) return PinCheck::kValid;
    // A request without a PIN is not a guess: the page asks for none until it
    // knows one is needed, and the hand-off client never sends one.
    if (base::TrimSpace(candidate).empty()) return PinCheck::kWrong;
    // The guess takes its place in the count before the hash is computed, so
    // parallel guesses cannot all be evaluated before the lockout holds.
    auto slot = lockout_.Take(client);
    if (!slot) return PinCheck::kLocked;
    if (!shares_.VerifyPIN(candidate)) return PinCheck::kWrong;
    lockout_.GiveBack(*slot);
    return PinCheck::kValid;
}

void Gate::RefusePIN(http::ResponseWriter& w, const http::Request& r, PinCheck result) {
    if (result == PinCheck::kLocked) {
        setRetryAfter(w, peerOf(r));
        http::Error(w, 429, "Too many failed PIN attempts");
        return;
    }
    TellTriesLeft(w, r);
    http::Error(w, 401, "PIN Required");
}

void Gate::TellTriesLeft(http::ResponseWriter& w, const http::Request& r) {
    const http::Peer client = peerOf(r);
    const int left = lockout_.Left(client);
    w.Header().Set("X-PIN-Tries-Left", std::to_string(left));
    if (left == 0) setRetryAfter(w, client);
}

void Gate::setRetryAfter(http::ResponseWriter& w, const http::Peer& client) {
    w.Header().Set("Retry-After",
                   std::to_string(std::max<long long>(lockout_.RetryAfter(client).count(), 1)));
}

bool Gate::Admit(http::ResponseWriter& w, http::Request& r, const Access& access) {
    const std::string host = r.headers.Get("Host");
    if (r.path.starts_with("/api/") && !IsOwnHost(host, machineName_, allowedHosts_)) {
        // A name that is not this computer's was pointed at it by someone
        // else's DNS (rebinding): its pages must not reach the API.
        http::Error(w, 403, "Host name not served here: use the address of this computer");
        return false;
    }
    if (access.stateChanging && r.method != "GET" && r.method != "HEAD" &&
        IsCrossOrigin(r.headers.Get("Origin"), host)) {
        http::Error(w, 403, "Cross-origin request refused");
        return false;
    }
    const bool owner = access.owner != Owner::kNotAsked && FromOwner(r);
    if (access.owner == Owner::kRequired && !owner) {
        // Refused before the PIN is looked at: a PIN proves nothing here,
        // and a guess sent along must not be counted or hashed.
        bool local = IsLocalShareRequest(r.remoteIsLoopback, host, r.headers.Get("Origin"));
        http::Error(w, 403,
                    local ? "Sharing needs the owner token of the running instance"
                          : "Sharing is only allowed from this computer");
        return false;
    }
    if (access.gated && !owner && !shares_.GetPIN().empty()) {
        if (auto result = CheckPIN(r, PresentedPIN(r)); result != PinCheck::kValid) {
            RefusePIN(w, r, result);
            return false;
        }
    }
    if (access.remoteNeedsPIN && !r.remoteIsLoopback && shares_.GetPIN().empty()) {
        http::Error(w, 403, "Unsharing from another device needs a PIN to be set");
        return false;
    }
    if (access.method && r.method != access.method) {
        http::Error(w, 405, "Method not allowed");
        return false;
    }
    return true;
}

bool Gate::FromOwner(const http::Request& r) const {
    return IsLocalShareRequest(r.remoteIsLoopback, r.headers.Get("Host"),
                               r.headers.Get("Origin")) &&
           base::crypto::ConstantTimeEqual(r.headers.Get(kOwnerTokenHeader), ownerToken_);
}

bool Gate::RecallsPIN(const http::Request& r) const { return shares_.RecallsPIN(PresentedPIN(r)); }

}  // namespace server
