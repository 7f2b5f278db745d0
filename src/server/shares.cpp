// Listing, adding and removing shares over HTTP.

#include "base/paths.h"
#include "server/handlers.h"
#include "sharemgr/manager.h"

namespace server {
namespace {

// The "path" of a share request: from the JSON body, or from the query only
// when the body does not decode as a record.
std::string requestedPath(http::Request& r) {
    auto body = r.ReadBody(kMaxJSONBody);
    if (body) {
        auto value = base::json::DecodeFirst(*body);
        std::string path;
        if (value && (value->is_object() || value->is_null()) &&
            base::json::TextField(*value, "path", path)) {
            return path;
        }
    }
    return r.Query("path");
}

// Tells the owner's console a line; the paths in it come from requests, so
// control characters (an escape sequence that would drive the terminal) are
// shown as "?".
void tell(const Context& c, std::string line) {
    if (!c.tell) return;
    for (char& ch : line) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    }
    c.tell(line + "\n");
}

}  // namespace

void HandleShares(const Context& c, http::ResponseWriter& w, http::Request&) {
    base::json::Value items = base::json::Value::array();
    for (const auto& s : c.shares.GetShares()) items.push_back(sharemgr::ToJSON(*s));
    http::JSON(w, items);
}

void HandleShare(const Context& c, http::ResponseWriter& w, http::Request& r) {
    std::string path = requestedPath(r);
    if (path.empty()) {
        http::Error(w, 400, "path parameter required");
        return;
    }
    auto item = c.shares.AddShare(path);
    if (!item) {
        tell(c, "Refused to share " + path + ": " + item.error().Message());
        http::Error(w, 400, item.error().Message());
        return;
    }
    tell(c, "Shared: " + (*item)->Path);
    http::JSON(w, sharemgr::ToJSON(**item));
}

void HandleUnshare(const Context& c, http::ResponseWriter& w, http::Request& r) {
    std::string path = requestedPath(r);
    if (path.empty()) {
        http::Error(w, 400, "path parameter required");
        return;
    }
    if (auto done = c.shares.RemoveShare(path); !done) {
        tell(c, "Refused to unshare " + path + ": " + done.error().Message());
        http::Error(w, 400, done.error().Message());
        return;
    }
    tell(c, "Unshared: " + base::paths::Abs(path).value_or(path));
    http::JSON(w, {{"status", "success"}});
}

}  // namespace server
