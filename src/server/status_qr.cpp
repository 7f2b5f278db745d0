// Where the server is reached, its status report and its URL as a QR code.

#include "qr/qr.h"
#include "server/handlers.h"
#include "sharemgr/manager.h"

namespace server {

std::string FormatURL(const std::string& host, int port) {
    if (port == 80) return "http://" + host;
    return "http://" + host + ":" + std::to_string(port);
}

std::string PrimaryURL(int port) {
    auto ips = GetLocalIPs();
    return FormatURL(ips.empty() ? "localhost" : ips.front(), port);
}

void HandleStatus(const Context& c, http::ResponseWriter& w, http::Request& r) {
    // The status passes the gate so a page can learn that it needs a PIN;
    // the shares and their paths stay behind the PIN all the same.
    std::vector<std::shared_ptr<const sharemgr::SharedItem>> shares;
    // The status is open and polled: a PIN it carries is never hashed and
    // never counts as a guess, so only one that verified before is taken.
    if (c.gate.RecallsPIN(r)) shares = c.shares.GetShares();
    auto ips = GetLocalIPs();
    base::json::Value items = base::json::Value::array();
    for (const auto& s : shares) items.push_back(sharemgr::ToJSON(*s));

    base::json::Value status;
    status["port"] = c.port.load();
    status["local_ips"] = ips.empty() ? base::json::Value(nullptr) : base::json::Value(ips);
    status["share_count"] = shares.size();
    status["has_pin"] = !c.shares.GetPIN().empty();
    status["shares"] = std::move(items);
    status["server_url"] = FormatURL(ips.empty() ? "localhost" : ips.front(), c.port.load());
    const auto local = c.localURL.load();
    status["local_url"] = local ? base::json::Value(*local) : base::json::Value(nullptr);
    // What the gate lets this page do with a share (the PC itself, or the
    // PIN); the page shows Unshare only then.
    status["can_unshare"] = r.remoteIsLoopback || !c.shares.GetPIN().empty();
    http::JSON(w, status);
}

void HandleQRCode(const Context& c, http::ResponseWriter& w, http::Request&) {
    auto symbol = qr::Encode(PrimaryURL(c.port.load()));
    auto png = symbol ? qr::RenderPNG(*symbol)
                      : base::Result<std::string>(std::unexpected(symbol.error()));
    if (!png) {
        http::Error(w, 500, "Failed to generate QR code");
        return;
    }
    w.Header().Set("Content-Type", "image/png");
    w.Header().Set("Content-Length", std::to_string(png->size()));
    w.WriteHeader(200);
    (void)w.Write(*png);
}

}  // namespace server
