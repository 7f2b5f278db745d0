// Folder listings: what a share holds, one level at a time.

#include <algorithm>

#include "base/fs.h"
#include "server/listing.h"
#include "server/server.h"
#include "sharemgr/manager.h"

namespace server {

std::string EntrySubPath(std::string_view subPath, std::string_view name, base::paths::Flavor f) {
    std::string p = base::paths::Join(subPath, name, f);
    if (f == base::paths::Flavor::kWindows) std::ranges::replace(p, '\\', '/');
    return p;
}

std::string EntryPathPrefix(std::string_view subPath, base::paths::Flavor f) {
    std::string p = EntrySubPath(subPath, "x", f);
    p.pop_back();
    return p;
}

std::string EchoSubPath(std::string_view subPath, base::paths::Flavor f) {
    std::string p(subPath);
    if (f == base::paths::Flavor::kWindows) std::ranges::replace(p, '\\', '/');
    return p;
}

namespace {

// The reply body, {"items":[...],"share":...,"subpath":...}, sent in pieces
// of about 64 KiB as it is written, so that its memory does not grow with the
// folder's size.
class ListingBody {
 public:
    explicit ListingBody(http::ResponseWriter& w) : w_(w) {
        w_.Header().Set("Content-Type", "application/json");
        out_.reserve(kPieceBytes + 4096);
        out_ = "{\"items\":[";
    }

    // False once the client has gone.
    bool Item(const sharemgr::FileNode& node) {
        if (items_++ > 0) out_ += ',';
        sharemgr::AppendJSON(out_, node);
        return out_.size() < kPieceBytes || send();
    }

    // `subPath` is left out of the single-file form.
    void End(const sharemgr::SharedItem& share, const std::string* subPath) {
        out_ += "],\"share\":";
        out_ += base::json::Compact(sharemgr::ToJSON(share));
        if (subPath) {
            out_ += ",\"subpath\":";
            base::json::AppendString(out_, *subPath);
        }
        out_ += "}\n";
        send();
    }

 private:
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    bool send() {
        bool sent = w_.Write(out_).has_value();
        out_.clear();
        return sent;
    }

    http::ResponseWriter& w_;
    std::string out_;
    std::size_t items_ = 0;
};

}  // namespace

void Server::handleBrowse(http::ResponseWriter& w, http::Request& r) {
    const std::string subPath = r.Query("subpath");
    auto target = resolveTarget(w, r, Want::kAny, 404, "Path not found");
    if (!target) return;
    const auto& [resolved, info] = *target;
    const auto flavor = base::paths::NativeFlavor();
    ListingBody body(w);
    sharemgr::FileNode node;

    if (!info.IsDir()) {
        node.Name = base::paths::Base(resolved.path, flavor);
        node.Size = info.size;
        node.ModTime = info.mod_time;
        node.Ext = base::paths::Ext(node.Name, flavor);
        body.Item(node);
        body.End(*resolved.item, nullptr);
        return;
    }

    // Byte order of the names: upper case before lower case, folders mixed
    // with files. The folder is read whole, then each entry goes out as it is
    // written.
    const std::string prefix = EntryPathPrefix(subPath, flavor);
    auto dir = base::fs::Dir::Open(resolved.path);
    auto read = !dir ? base::Status(std::unexpected(dir.error()))
                     : dir->ReadSorted([&](std::string_view name, const base::fs::Info& info) {
                           node.Name = name;
                           node.Path.assign(prefix).append(name);
                           node.IsDir = info.IsDir();
                           node.Size = info.size;
                           node.ModTime = info.mod_time;
                           node.Ext = base::paths::Ext(name, flavor);
                           return body.Item(node);
                       });
    if (!read) {
        http::Error(w, 500, "Failed to read directory");
        return;
    }
    const std::string echo = EchoSubPath(subPath, flavor);
    body.End(*resolved.item, &echo);
}

}  // namespace server
