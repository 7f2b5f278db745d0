#pragma once

// The handlers of the API and the page, one group per file, each a free
// function over the Context; the route table (server.cpp) names them.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "http/http.h"
#include "server/gate.h"
#include "server/resumable.h"
#include "sharemgr/manager.h"
#include "thumb/thumbnailer.h"
#include "web/static_fs.h"

namespace server {

// What the handlers work with; it outlives every request.
struct Context {
    sharemgr::Manager& shares;
    Gate& gate;
    thumb::Thumbnailer& thumbs;
    ResumableUploads& uploads;
    std::span<const web::StaticFile> staticFS;
    const std::atomic<int>& port;  // the bound port; 0 before the start
    // The server's name on the network ("http://pc.local:8080") once it is
    // announced there; null until then, and where it cannot be.
    const std::atomic<std::shared_ptr<const std::string>>& localURL;
    // Tells the owner, a line at a time, what a share or unshare request did
    // (the console of the serving program); may be empty.
    const std::function<void(std::string_view line)>& tell;
};

using Handle = void (*)(const Context&, http::ResponseWriter&, http::Request&);

// The status, the URL as a QR code (status_qr.cpp).
void HandleStatus(const Context& c, http::ResponseWriter& w, http::Request& r);
void HandleQRCode(const Context& c, http::ResponseWriter& w, http::Request& r);
// The shares (shares.cpp).
void HandleShares(const Context& c, http::ResponseWriter& w, http::Request& r);
void HandleShare(const Context& c, http::ResponseWriter& w, http::Request& r);
void HandleUnshare(const Context& c, http::ResponseWriter& w, http::Request& r);
// The PIN (pin.cpp).
void HandlePIN(const Context& c, http::ResponseWriter& w, http::Request& r);
// What the shares hold (browse.cpp, files.cpp, thumbnail.cpp, zip_handler.cpp).
void HandleBrowse(const Context& c, http::ResponseWriter& w, http::Request& r);
void HandleDownload(const Context& c, http::ResponseWriter& w, http::Request& r);
void HandlePreview(const Context& c, http::ResponseWriter& w, http::Request& r);
void HandleThumbnail(const Context& c, http::ResponseWriter& w, http::Request& r);
void HandleZip(const Context& c, http::ResponseWriter& w, http::Request& r);
// Names matching a text in a folder and below it (search.cpp).
void HandleSearch(const Context& c, http::ResponseWriter& w, http::Request& r);
// Files dropped on the page (upload.cpp), and resumable uploads
// (resumable.cpp).
void HandleUpload(const Context& c, http::ResponseWriter& w, http::Request& r);
void HandleResumable(const Context& c, http::ResponseWriter& w, http::Request& r);
// The page and its files; 404 below /api/ (server.cpp).
void HandleSiteRoot(const Context& c, http::ResponseWriter& w, http::Request& r);

// What a file endpoint's share_id and subpath name, with its details.
struct Target {
    sharemgr::Manager::Resolved resolved;
    base::fs::Info info;
    // The file, open, when kServedFile was wanted and it could be opened.
    std::optional<base::fs::File> file;
};
// kServedFile: a file whose bytes the reply sends, opened while it is
// resolved (Target::file) so that serving it needs no second look.
enum class Want { kAny, kFile, kServedFile, kFolder };
// Resolves the request's target. When resolution fails, replies with its
// message: 400 for a name the system would not read as written, else 403;
// when the target has no details or is not what `want` asks for, replies
// `status` with `message`; a file wanted that is a pipe, socket or device is
// 403 (reading it could block for ever). Returns nothing after a reply.
std::optional<Target> ResolveTarget(const Context& c, http::ResponseWriter& w,
                                    const http::Request& r, Want want, int status,
                                    std::string_view message);

// The name a file is stored under: the last element of the name the client
// sent, with "/" and "\" both separating and a drive prefix dropped, whatever
// the platform, so that a full Windows path names its file. Backslashes at the
// end belong to the name: no path of a file ends in one, while a file named
// "a\" on a system that allows it is sent as it is. "" when that leaves no
// name this server may store: "", "." and ".." or a root; a name ending in
// "/" (a folder's); a name with a control character (it would garble
// listings and what tools print); the name of an upload temporary (hidden
// from listings and archives, and removed as debris); or a name the platform
// would refuse or store under another spelling (base::paths::IsStorableName).
std::string UploadName(std::string_view sent);

// Removes upload temporaries that ended processes left in the shared folders
// (the next upload into a folder removes them there too).
void RemoveUploadLeftovers(const sharemgr::Manager& shares);

// The URL for `host` and `port`: no port part when the port is 80.
std::string FormatURL(const std::string& host, int port);
// The primary URL for `port`: the first local address, else "localhost".
std::string PrimaryURL(int port);

// The JSON bodies of the routes that take one: a PIN or a path. Each is read
// whole into memory before its handler runs, so the limit bounds what a
// client's connections can hold.
inline constexpr std::size_t kMaxJSONBody = 128 << 10;

}  // namespace server
