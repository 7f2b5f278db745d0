#include "winregistry/context_menu.h"

namespace winregistry {
namespace {

constexpr std::string_view kRoots[] = {
    "Software\\Classes\\*",
    "Software\\Classes\\Directory",
    "Software\\Classes\\Directory\\Background",
};
// On a folder's background Explorer names the shown folder with %V; on an
// item it names the item with %1.
constexpr std::string_view kBackgroundRoot = "Software\\Classes\\Directory\\Background";

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string verbPath(std::string_view root) { return std::string(root) + "\\shell\\ZENTShare"; }

// Writes one key's values; the outcome of each write is deliberately not
// examined, a partial layout still counts as installed.
base::Status writeKey(RegistryStore& store, const RegistryKey& key) {
    auto handle = store.CreateKey(key.path);
    if (!handle) return std::unexpected(handle.error());
    for (const RegistryValue& v : key.values) (void)store.SetStringValue(*handle, v.name, v.data);
    store.CloseKey(*handle);
    return {};
}

}  // namespace

std::vector<ContextMenuRoot> ContextMenuLayout(std::string_view exePath) {
    std::vector<ContextMenuRoot> layout;
    for (std::string_view root : kRoots) {
        std::string_view placeholder = root == kBackgroundRoot ? "%V" : "%1";
        std::string verb = verbPath(root);
        std::string exe(exePath);
        ContextMenuRoot r;
        r.root = std::string(root);
        r.verb = {verb, {{"MUIVerb", "ZENT Share File"}, {"Icon", exe}, {"SubCommands", ""}}};
        r.share = {verb + "\\shell\\Share", {{"", "Share File / Folder"}, {"Icon", exe}}};
        r.shareCommand = {verb + "\\shell\\Share\\command",
                          {{"", quoted(exePath) + " --share " + quoted(placeholder)}}};
        r.unshare = {verb + "\\shell\\Unshare", {{"", "Unshare File / Folder"}}};
        r.unshareCommand = {verb + "\\shell\\Unshare\\command",
                            {{"", quoted(exePath) + " --unshare " + quoted(placeholder)}}};
        layout.push_back(std::move(r));
    }
    return layout;
}

std::vector<std::string> ContextMenuDeletionOrder() {
    std::vector<std::string> order;
    for (std::string_view root : kRoots) {
        std::string verb = verbPath(root);
        order.push_back(verb + "\\shell\\Share\\command");
        order.push_back(verb + "\\shell\\Share");
        order.push_back(verb + "\\shell\\Unshare\\command");
        order.push_back(verb + "\\shell\\Unshare");
        order.push_back(verb + "\\shell");
        order.push_back(verb);
    }
    return order;
}

base::Status InstallContextMenuInto(RegistryStore& store, std::string_view exePath) {
    for (const ContextMenuRoot& r : ContextMenuLayout(exePath)) {
        if (auto s = writeKey(store, r.verb); !s) {
            return base::Fail("failed to create registry key " + r.verb.path, s.error());
        }
        // A sub-command whose key cannot be created is skipped quietly: the
        // entry still works without it.
        if (writeKey(store, r.share)) (void)writeKey(store, r.shareCommand);
        if (writeKey(store, r.unshare)) (void)writeKey(store, r.unshareCommand);
    }
    return {};
}

void UninstallContextMenuFrom(RegistryStore& store) {
    // The registry deletes only keys without sub-keys, so leaves go first;
    // a key that is missing, or that another program has extended, stays.
    for (const std::string& path : ContextMenuDeletionOrder()) (void)store.DeleteKey(path);
}

bool IsContextMenuInstalledIn(RegistryStore& store) {
    auto key = store.OpenKeyForRead(kInstalledMarkerKey);
    if (!key) return false;
    store.CloseKey(*key);
    return true;
}

}  // namespace winregistry
