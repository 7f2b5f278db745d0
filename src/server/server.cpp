#include "server/server.h"

#include <algorithm>
#include <thread>

#include "http/listener.h"
#include "http/mux.h"
#include "http/serve.h"
#include "sharemgr/manager.h"

namespace server {

using http::Runs;

// Who may call what. Gated routes need the PIN when one is set; the status
// and the PIN check are open so a page can learn that it needs one. Sharing
// exposes any folder of the PC, so only the owner's programs may ask for it;
// the file manager's hand-off unshares without a PIN too. Without a PIN any
// device could remove the shares, so other devices may not. Routes that read
// bodies, whole folders or hash run on a worker thread.
const Server::Route Server::kRoutes[] = {
    {"/api/status", &HandleStatus, {.gated = false}},
    {"/api/pin",
     &HandlePIN,
     {.gated = false,
      .method = "POST",
      .stateChanging = true,
      .runs = Runs::kOnWorker,
      .jsonBody = true}},
    {"/api/qrcode", &HandleQRCode, {}},
    {"/api/shares", &HandleShares, {}},
    {"/api/share",
     &HandleShare,
     {.method = "POST",
      .stateChanging = true,
      .owner = Owner::kRequired,
      .runs = Runs::kOnWorker,
      .jsonBody = true}},
    {"/api/unshare",
     &HandleUnshare,
     {.method = "POST",
      .stateChanging = true,
      .owner = Owner::kInPlaceOfPIN,
      .remoteNeedsPIN = true,
      .runs = Runs::kOnWorker,
      .jsonBody = true}},
    {"/api/browse", &HandleBrowse, {.runs = Runs::kOnWorker}},
    {"/api/download", &HandleDownload, {}},
    {"/api/preview", &HandlePreview, {}},
    {"/api/thumbnail", &HandleThumbnail, {.runs = Runs::kOnWorker}},
    {"/api/zip", &HandleZip, {.runs = Runs::kOnWorker}},
    {"/api/search", &HandleSearch, {.runs = Runs::kOnWorker}},
    {"/api/upload",
     &HandleUpload,
     {.method = "POST", .stateChanging = true, .runs = Runs::kOnWorker}},
    // The collection of resumable uploads, and each upload below it.
    {"/api/uploads", &HandleResumable, {.stateChanging = true, .runs = Runs::kOnWorker}},
    {"/api/uploads/", &HandleResumable, {.stateChanging = true, .runs = Runs::kOnWorker}},
};

Server::Server(sharemgr::Manager& shareMgr, int port, std::span<const web::StaticFile> staticFS,
               std::vector<std::string> allowedHosts, std::string thumbnailDir)
    : shareMgr(shareMgr),
      port(port < 1 ? 80 : port),
      staticFS(staticFS),
      gate(shareMgr, std::move(allowedHosts)),
      thumbs(std::move(thumbnailDir)),
      uploads(shareMgr, base::fs::FromPath(base::fs::ToPath(shareMgr.ConfigFile()).parent_path() /
                                           "uploads")) {
    for (const Route& route : kRoutes) {
        mux.Handle(route.path,
                   [this, handle = route.handle](http::ResponseWriter& w, http::Request& r) {
                       handle(context, w, r);
                   });
    }
    mux.Fallback(
        [this](http::ResponseWriter& w, http::Request& r) { HandleSiteRoot(context, w, r); });
}

Access Server::accessOf(std::string_view path) const {
    // A route ending in "/" stands for the names below it, as in the Mux.
    const std::string_view parent = path.substr(0, path.rfind('/') + 1);
    for (const Route& route : kRoutes) {
        if (path == route.path) return route.access;
    }
    for (const Route& route : kRoutes) {
        if (parent == route.path) return route.access;
    }
    // Near misses of the open routes answer 404 without a PIN, as their
    // routes would; so do the page and its files, which ask for the PIN.
    if (path.starts_with("/api/status") || path.starts_with("/api/pin")) return {.gated = false};
    if (path == "/" || path == "/favicon.ico") return {.gated = false};
    std::string_view name = path.substr(1);
    bool pageFile = name != "index.html" && std::ranges::any_of(staticFS, [&](const auto& f) {
                        return std::string_view(f.name) == name;
                    });
    return {.gated = !pageFile};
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

base::Result<int> Server::Start(http::Limits limits) {
    return StartOnPorts(PortsToTry(port), limits);
}

base::Result<int> Server::StartOnPorts(const std::vector<int>& ports, http::Limits limits,
                                       http::Interfaces on) {
    std::lock_guard lock(mu);
    std::unique_ptr<http::Listener> bound;
    for (int p : ports) {
        auto l = http::Listen(p, on);
        if (l) {
            bound = std::make_unique<http::Listener>(std::move(*l));
            break;
        }
        if (fallbackReason.empty()) fallbackReason = l.error().Message();
    }
    if (!bound) {
        // Last resort: any free port the system picks.
        auto l = http::Listen(0, on);
        if (!l) return base::Fail("failed to bind any HTTP port", l.error());
        bound = std::make_unique<http::Listener>(std::move(*l));
    }
    listener = std::move(bound);
    actualPort = listener->Port();
    RemoveUploadLeftovers(shareMgr);
    uploads.Load();

    serving = std::thread([this, limits] {
        (void)http::Serve(
            *listener, [this](http::ResponseWriter& w, http::Request& r) { ServeHTTP(w, r); },
            limits, [this](const http::Request& r) { return Placement(r); });
    });
    return actualPort;
}

int Server::GetActualPort() const { return actualPort; }

std::string Server::GetPrimaryURL() const { return PrimaryURL(actualPort); }

void Server::SetLocalURL(const std::string& url) {
    localURL.store(url.empty() ? nullptr : std::make_shared<const std::string>(url));
}

std::string Server::PortFallbackReason() const {
    std::lock_guard lock(mu);
    return fallbackReason;
}

void Server::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
    if (gate.Admit(w, r, accessOf(r.path))) mux.ServeHTTP(w, r);
}

http::Plan Server::Placement(const http::Request& r) {
    Access access = accessOf(r.path);
    const std::size_t bodyFirst = access.jsonBody ? kMaxJSONBody : 0;
    if (access.runs == Runs::kOnWorker) return {Runs::kOnWorker, bodyFirst};
    bool hashes = access.gated && !shareMgr.GetPIN().empty() && !gate.PinCheckIsCheap(r);
    return {hashes ? Runs::kOnWorker : Runs::kOnLoop, bodyFirst};
}

std::optional<Target> ResolveTarget(const Context& c, http::ResponseWriter& w,
                                    const http::Request& r, Want want, int status,
                                    std::string_view message) {
    auto resolved = c.shares.ResolveVirtualPath(r.Query("share_id"), r.Query("subpath"));
    if (!resolved) {
        const bool badName = resolved.error().Code() == std::errc::invalid_argument;
        http::Error(w, badName ? 400 : 403, resolved.error().Message());
        return std::nullopt;
    }
    if (want == Want::kServedFile) {
        if (auto file = base::fs::File::Open(resolved->path); file && !file->IsDirectory()) {
            base::fs::Info info = file->Details();
            return Target{std::move(*resolved), info, std::move(*file)};
        }
    }
    const bool file = want == Want::kFile || want == Want::kServedFile;
    auto info = base::fs::Stat(resolved->path);
    if (info && file && info->kind == base::fs::Kind::kOther) {
        http::Error(w, 403, "Not a regular file");
        return std::nullopt;
    }
    if (!info || (file && info->IsDir()) || (want == Want::kFolder && !info->IsDir())) {
        http::Error(w, status, message);
        return std::nullopt;
    }
    return Target{std::move(*resolved), *info, std::nullopt};
}

void HandleSiteRoot(const Context& c, http::ResponseWriter& w, http::Request& r) {
    if (r.path.size() >= 5 && r.path.starts_with("/api/")) {
        http::Error(w, 404, "404 page not found");
        return;
    }
    http::ServeStatic(w, r, c.staticFS);
}

}  // namespace server
