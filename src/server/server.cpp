#include "server/server.h"

#include <thread>

#include "http/mux.h"
#include "http/serve.h"
#include "http/server.h"
#include "sharemgr/manager.h"

namespace server {
Server::Server(sharemgr::Manager& shareMgr, int port, std::span<const web::StaticFile> staticFS)
    : shareMgr(shareMgr), port(port < 1 ? 80 : port), staticFS(staticFS) {
    auto mux = std::make_shared<http::Mux>();
    auto bind = [this](void (Server::*handler)(http::ResponseWriter&, http::Request&)) {
        return
            [this, handler](http::ResponseWriter& w, http::Request& r) { (this->*handler)(w, r); };
    };
    mux->Handle("/api/status", bind(&Server::handleStatus));
    mux->Handle("/api/shares", bind(&Server::handleShares));
    mux->Handle("/api/share", bind(&Server::handleShare));
    mux->Handle("/api/unshare", bind(&Server::handleUnshare));
    mux->Handle("/api/browse", bind(&Server::handleBrowse));
    mux->Handle("/api/download", bind(&Server::handleDownload));
    mux->Handle("/api/preview", bind(&Server::handlePreview));
    mux->Handle("/api/zip", bind(&Server::handleZip));
    mux->Handle("/api/upload", bind(&Server::handleUpload));
    mux->Handle("/api/qrcode", bind(&Server::handleQRCode));
    mux->Handle("/api/pin", bind(&Server::handlePIN));
    mux->Fallback(bind(&Server::handleSiteRoot));
    routes =
        authMiddleware([mux](http::ResponseWriter& w, http::Request& r) { mux->ServeHTTP(w, r); });
}

Server::~Server() {
    if (listener) listener->Close();
    if (serving.joinable()) serving.join();
}

std::vector<int> PortsToTry(int configured) {
    std::vector<int> ports{configured};
    if (configured != 8080) ports.push_back(8080);
    ports.insert(ports.end(), {8081, 8888, 9090});
    return ports;
}

base::Result<int> Server::Start() { return StartOnPorts(PortsToTry(port)); }

base::Result<int> Server::StartOnPorts(const std::vector<int>& ports, http::Limits limits,
                                       http::Interfaces on) {
    std::lock_guard lock(mu);
    std::unique_ptr<http::Listener> bound;
    for (int p : ports) {
        if (auto l = http::Listen(p, on)) {
            bound = std::make_unique<http::Listener>(std::move(*l));
            break;
        }
    }
    if (!bound) {
        // Last resort: any free port the system picks.
        auto l = http::Listen(0, on);
        if (!l) return base::Fail("failed to bind any HTTP port", l.error());
        bound = std::make_unique<http::Listener>(std::move(*l));
    }
    listener = std::move(bound);
    actualPort = listener->Port();
    removeUploadLeftovers();

    serving = std::thread([this, limits] {
        (void)http::Serve(
            *listener, [this](http::ResponseWriter& w, http::Request& r) { ServeHTTP(w, r); },
            limits);
    });
    return actualPort;
}

int Server::GetActualPort() const {
    std::lock_guard lock(mu);
    return actualPort;
}

void Server::ServeHTTP(http::ResponseWriter& w, http::Request& r) { routes(w, r); }

std::optional<Server::Target> Server::resolveTarget(http::ResponseWriter& w, const http::Request& r,
                                                    Want want, int status,
                                                    std::string_view message) {
    auto resolved = shareMgr.ResolveVirtualPath(r.Query("share_id"), r.Query("subpath"));
    if (!resolved) {
        http::Error(w, 403, resolved.error().Message());
        return std::nullopt;
    }
    auto info = base::fs::Stat(resolved->path);
    if (info && want == Want::kFile && info->kind == base::fs::Kind::kOther) {
        http::Error(w, 403, "Not a regular file");
        return std::nullopt;
    }
    if (!info || (want == Want::kFile && info->IsDir()) ||
        (want == Want::kFolder && !info->IsDir())) {
        http::Error(w, status, message);
        return std::nullopt;
    }
    return Target{std::move(*resolved), *info};
}

void Server::handleSiteRoot(http::ResponseWriter& w, http::Request& r) {
    if (r.path.size() >= 5 && r.path.starts_with("/api/")) {
        http::Error(w, 404, "404 page not found");
        return;
    }
    http::ServeStatic(w, r, staticFS);
}

}  // namespace server
