// The access gate, the PIN endpoint and the rules that keep other sites and
// other machines from changing or reading what the PC shares.

#include <algorithm>
#include <array>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"
#include "http/budget.h"
#include "server/server.h"
#include "sharemgr/manager.h"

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

std::string bodyPIN(http::Request& r) {
    std::string pin;
    auto body = r.ReadBody(Server::kMaxJSONBody);
    if (!body) return pin;
    auto value = base::json::DecodeFirst(*body);
    if (!value || !base::json::TextField(*value, "pin", pin)) pin.clear();
    return pin;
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

template <class F>
void PinLockout::eachCount(const http::Peer& peer, F f) {
    f(addresses_, peer.address, kMaxFailures);
    if (!peer.network.empty()) f(networks_, peer.network, kMaxNetworkFailures);
}

int PinLockout::leftLocked(const http::Peer& peer) {
    int left = kMaxFailures;
    eachCount(peer, [&](const Failures& failures, const std::string& key, int cap) {
        auto it = failures.find(key);
        left =
            std::min(left, cap - (it == failures.end() ? 0 : static_cast<int>(it->second.size())));
    });
    return std::max(left, 0);
}

bool PinLockout::Blocked(const http::Peer& peer, Clock::time_point now) {
    return Left(peer, now) == 0;
}

int PinLockout::Left(const http::Peer& peer, Clock::time_point now) {
    std::lock_guard lock(mu_);
    prune(now);
    return leftLocked(peer);
}

std::chrono::seconds PinLockout::RetryAfter(const http::Peer& peer, Clock::time_point now) {
    std::lock_guard lock(mu_);
    prune(now);
    // Every full count must have room again.
    Clock::time_point until = now;
    eachCount(peer, [&](const Failures& failures, const std::string& key, int cap) {
        auto it = failures.find(key);
        if (it != failures.end() && std::cmp_greater_equal(it->second.size(), cap)) {
            until = std::max(until, it->second.front() + kWindow);
        }
    });
    return std::chrono::ceil<std::chrono::seconds>(until - now);
}

std::optional<PinLockout::Slot> PinLockout::Take(const http::Peer& peer, Clock::time_point now) {
    std::lock_guard lock(mu_);
    prune(now);
    if (leftLocked(peer) == 0) return std::nullopt;
    eachCount(peer, [&](Failures& failures, const std::string& key, int) {
        failures[key].push_back(now);
    });
    return Slot{peer, now};
}

void PinLockout::GiveBack(const Slot& slot) {
    std::lock_guard lock(mu_);
    eachCount(slot.peer, [&](Failures& failures, const std::string& key, int) {
        auto it = failures.find(key);
        if (it == failures.end()) return;
        auto& times = it->second;
        if (auto t = std::ranges::find(times, slot.taken); t != times.end()) times.erase(t);
        if (times.empty()) failures.erase(it);
    });
}

void PinLockout::prune(Clock::time_point now) {
    for (Failures* failures : {&addresses_, &networks_}) {
        for (auto it = failures->begin(); it != failures->end();) {
            auto& times = it->second;
            while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
            it = times.empty() ? failures->erase(it) : std::next(it);
        }
    }
}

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

std::string Server::presentedPIN(const http::Request& r) {
    std::string pin = r.headers.Get("X-PIN");
    if (pin.empty() && !isCrossSite(r)) pin = r.Query("pin");
    return pin;
}

bool Server::pinCheckIsCheap(const http::Request& r) {
    std::string pin = presentedPIN(r);
    return base::TrimSpace(pin).empty() || shareMgr.RecallsPIN(pin);
}

Server::PinCheck Server::checkPIN(const http::Request& r, const std::string& candidate) {
    http::Peer client = peerOf(r);
    // A correct PIN does not lift a lockout: else the lockout would tell
    // which guess was right.
    if (lockout.Blocked(client)) return PinCheck::kLocked;
    if (shareMgr.RecallsPIN(candidate)) return PinCheck::kValid;
    // A request without a PIN is not a guess: the page asks for none until it
    // knows one is needed, and the hand-off client never sends one.
    if (base::TrimSpace(candidate).empty()) return PinCheck::kWrong;
    // The guess takes its place in the count before the hash is computed, so
    // parallel guesses cannot all be evaluated before the lockout holds.
    auto slot = lockout.Take(client);
    if (!slot) return PinCheck::kLocked;
    if (!shareMgr.VerifyPIN(candidate)) return PinCheck::kWrong;
    lockout.GiveBack(*slot);
    return PinCheck::kValid;
}

void Server::refusePIN(http::ResponseWriter& w, const http::Request& r, PinCheck result) {
    http::Peer client = peerOf(r);
    if (result == PinCheck::kLocked) {
        w.Header().Set("Retry-After",
                       std::to_string(std::max<long long>(lockout.RetryAfter(client).count(), 1)));
        http::Error(w, 429, "Too many failed PIN attempts");
        return;
    }
    w.Header().Set("X-PIN-Tries-Left", std::to_string(lockout.Left(client)));
    http::Error(w, 401, "PIN Required");
}

bool Server::admit(http::ResponseWriter& w, http::Request& r, const Access& access) {
    const std::string host = r.headers.Get("Host");
    if (r.path.starts_with("/api/") && !IsOwnHost(host, machineName, allowedHosts)) {
        // A name that is not this computer's was pointed at it by someone
        // else's DNS (rebinding): its pages must not reach the API.
        http::Error(w, 403, "Host name not served here: use the address of this computer");
        return false;
    }
    if (access.stateChanging && r.method == "POST" &&
        IsCrossOrigin(r.headers.Get("Origin"), host)) {
        http::Error(w, 403, "Cross-origin request refused");
        return false;
    }
    const bool owner = access.owner != Owner::kNotAsked && fromOwner(r);
    if (access.owner == Owner::kRequired && !owner) {
        // Refused before the PIN is looked at: a PIN proves nothing here,
        // and a guess sent along must not be counted or hashed.
        bool local = IsLocalShareRequest(r.remoteIsLoopback, host, r.headers.Get("Origin"));
        http::Error(w, 403,
                    local ? "Sharing needs the owner token of the running instance"
                          : "Sharing is only allowed from this computer");
        return false;
    }
    if (access.gated && !owner && !shareMgr.GetPIN().empty()) {
        if (auto result = checkPIN(r, presentedPIN(r)); result != PinCheck::kValid) {
            refusePIN(w, r, result);
            return false;
        }
    }
    if (access.remoteNeedsPIN && !r.remoteIsLoopback && shareMgr.GetPIN().empty()) {
        http::Error(w, 403, "Unsharing from another device needs a PIN to be set");
        return false;
    }
    if (access.method && r.method != access.method) {
        http::Error(w, 405, "Method not allowed");
        return false;
    }
    return true;
}

bool Server::fromOwner(const http::Request& r) const {
    return IsLocalShareRequest(r.remoteIsLoopback, r.headers.Get("Host"),
                               r.headers.Get("Origin")) &&
           base::crypto::ConstantTimeEqual(r.headers.Get(kOwnerTokenHeader), ownerToken);
}

void Server::handlePIN(http::ResponseWriter& w, http::Request& r) {
    if (lockout.Blocked(peerOf(r))) {
        refusePIN(w, r, PinCheck::kLocked);
        return;
    }
    std::string pin = bodyPIN(r);
    if (r.Query("action") == "set") {
        if (!shareMgr.GetPIN().empty()) {
            if (auto result = checkPIN(r, presentedPIN(r)); result != PinCheck::kValid) {
                refusePIN(w, r, result);
                return;
            }
        } else if (!r.remoteIsLoopback) {
            // Without a PIN anyone could lock the owner out of their own files.
            http::Error(w, 403, "A first PIN can only be set on this computer");
            return;
        }
        shareMgr.SetPIN(pin);
        http::JSON(w, {{"success", true}});
        return;
    }
    auto result = checkPIN(r, pin);
    if (result == PinCheck::kLocked) {
        refusePIN(w, r, result);
        return;
    }
    if (result == PinCheck::kWrong) {
        w.Header().Set("X-PIN-Tries-Left", std::to_string(lockout.Left(peerOf(r))));
    }
    http::JSON(w, {{"valid", result == PinCheck::kValid}});
}

}  // namespace server
