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

std::string EchoSubPath(std::string_view subPath, base::paths::Flavor f) {
    std::string p(subPath);
    if (f == base::paths::Flavor::kWindows) std::ranges::replace(p, '\\', '/');
    return p;
}

void Server::handleBrowse(http::ResponseWriter& w, http::Request& r) {
    const std::string subPath = r.Query("subpath");
    auto target = resolveTarget(w, r, Want::kAny, 404, "Path not found");
    if (!target) return;
    const auto& [resolved, info] = *target;
    const auto flavor = base::paths::NativeFlavor();
    base::json::Value reply = base::json::Value::object();
    // The reply's members are kept in a vector that copies them when it
    // grows; room for all three keeps the item list from being copied.
    reply.get_ref<base::json::Value::object_t&>().reserve(3);
    base::json::Value items = base::json::Value::array();

    if (!info.IsDir()) {
        sharemgr::FileNode node;
        node.Name = base::paths::Base(resolved.path, flavor);
        node.Size = info.size;
        node.ModTime = info.mod_time;
        node.Ext = base::paths::Ext(node.Name, flavor);
        items.push_back(sharemgr::ToJSON(node));
        reply["items"] = std::move(items);
        reply["share"] = sharemgr::ToJSON(*resolved.item);
        http::JSON(w, reply);
        return;
    }

    auto dir = base::fs::Dir::Open(resolved.path);
    auto entries = dir ? dir->Read() : std::unexpected(dir.error());
    if (!entries) {
        http::Error(w, 500, "Failed to read directory");
        return;
    }
    // Byte order of the names: upper case before lower case, folders mixed
    // with files.
    std::ranges::sort(*entries, {}, &base::fs::Entry::name);
    items.get_ref<base::json::Value::array_t&>().reserve(entries->size());
    for (auto& e : *entries) {
        sharemgr::FileNode node;
        node.Path = EntrySubPath(subPath, e.name, flavor);
        node.Ext = base::paths::Ext(e.name, flavor);
        node.Name = std::move(e.name);
        node.IsDir = e.info.IsDir();
        node.Size = e.info.size;
        node.ModTime = e.info.mod_time;
        items.push_back(sharemgr::ToJSON(node));
    }
    reply["items"] = std::move(items);
    reply["share"] = sharemgr::ToJSON(*resolved.item);
    reply["subpath"] = EchoSubPath(subPath, flavor);
    http::JSON(w, reply);
}

}  // namespace server
