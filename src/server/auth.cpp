// The access gate, the PIN endpoint and the rules that keep other sites and
// other machines from changing what the PC shares.

#include <algorithm>

#include "base/text.h"
#include "server/server.h"
#include "sharemgr/manager.h"

namespace server {
namespace {

// Small JSON bodies only: a PIN or a path.
constexpr std::size_t kMaxJSONBody = 1 << 20;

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
    return host.starts_with("127.") &&
           std::ranges::all_of(host, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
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

bool isStateChangingRoute(std::string_view path) {
    return path == "/api/share" || path == "/api/unshare" || path == "/api/upload" ||
           path == "/api/pin";
}

// The page and the files it loads (its sheet and script modules) pass without a PIN,
// so that the page can load and then ask for one.
bool isPageFile(std::string_view path, std::span<const web::StaticFile> files) {
    if (path == "/") return true;
    if (!path.starts_with('/') || path == "/index.html") return false;
    return std::ranges::any_of(
        files, [name = path.substr(1)](const web::StaticFile& f) { return f.name == name; });
}

bool isExempt(std::string_view path, std::span<const web::StaticFile> files) {
    return path.starts_with("/api/pin") || path.starts_with("/api/status") ||
           path == "/favicon.ico" || isPageFile(path, files);
}

std::string bodyPIN(http::Request& r) {
    std::string pin;
    auto body = r.ReadBody(kMaxJSONBody);
    if (!body) return pin;
    auto value = base::json::DecodeFirst(*body);
    if (!value || !base::json::TextField(*value, "pin", pin)) pin.clear();
    return pin;
}

}  // namespace

std::string clientKey(const http::Request& r) {
    std::string_view a = r.remoteAddress;
    if (a.starts_with("::ffff:") && a.find('.') != std::string_view::npos) a.remove_prefix(7);
    return std::string(a);
}

bool PinLockout::Blocked(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mu_);
    prune(now);
    auto it = failures_.find(address);
    return it != failures_.end() && it->second.size() >= kMaxFailures;
}

void PinLockout::RecordFailure(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mu_);
    prune(now);
    auto& times = failures_[address];
    times.push_back(now);
    // Only the most recent failures matter for the decision.
    while (times.size() > kMaxFailures) times.pop_front();
}

void PinLockout::prune(Clock::time_point now) {
    for (auto it = failures_.begin(); it != failures_.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
        it = times.empty() ? failures_.erase(it) : std::next(it);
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

bool IsOwnHost(std::string_view host, std::string_view machineName) {
    if (host.empty()) return true;  // HTTP/1.0 without Host: not a browser
    bool bracketed = host.starts_with('[');
    std::string name = splitHostPort(host, "80").first;
    if (bracketed) return name.find(':') != std::string::npos;  // an IPv6 literal
    if (name == "localhost" || isIPv4Literal(name)) return true;
    std::string own = lower(machineName);
    return !own.empty() && (name == own || name == own + ".local");
}

std::string Server::presentedPIN(const http::Request& r) {
    std::string pin = r.headers.Get("X-PIN");
    if (pin.empty()) pin = r.Query("pin");
    return pin;
}

bool Server::checkPIN(const http::Request& r, const std::string& candidate) {
    if (shareMgr.VerifyPIN(candidate)) return true;
    // A request without a PIN is not a guess: the page asks for none until it
    // knows one is needed, and the hand-off client never sends one.
    if (!base::TrimSpace(candidate).empty()) lockout.RecordFailure(clientKey(r));
    return false;
}

http::Handler Server::authMiddleware(http::Handler next) {
    return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
        if (r.method == "POST" && isStateChangingRoute(r.path)) {
            const std::string host = r.headers.Get("Host");
            if (IsCrossOrigin(r.headers.Get("Origin"), host)) {
                http::Error(w, 403, "Cross-origin request refused");
                return;
            }
            if (!IsOwnHost(host, machineName)) {
                http::Error(w, 403, "Host name not served here: use the address of this computer");
                return;
            }
        }
        if (shareMgr.GetPIN().empty() || isExempt(r.path, staticFS)) {
            next(w, r);
            return;
        }
        if (lockout.Blocked(clientKey(r))) {
            http::Error(w, 429, "Too many failed PIN attempts");
            return;
        }
        if (!checkPIN(r, presentedPIN(r))) {
            http::Error(w, 401, "PIN Required");
            return;
        }
        next(w, r);
    };
}

void Server::handlePIN(http::ResponseWriter& w, http::Request& r) {
    if (r.method != "POST") {
        http::Error(w, 405, "Method not allowed");
        return;
    }
    if (lockout.Blocked(clientKey(r))) {
        http::Error(w, 429, "Too many failed PIN attempts");
        return;
    }
    std::string pin = bodyPIN(r);
    if (r.Query("action") == "set") {
        if (!shareMgr.GetPIN().empty()) {
            if (!checkPIN(r, presentedPIN(r))) {
                http::Error(w, 401, "PIN Required");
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
    bool valid = checkPIN(r, pin);
    http::JSON(w, {{"valid", valid}});
}

}  // namespace server
