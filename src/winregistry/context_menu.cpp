#include "winregistry/context_menu.h"

#include <filesystem>

#include "base/appdata.h"
#include "base/fs.h"
#include "base/paths.h"

namespace winregistry {
namespace {

// Each root with how Explorer names what was clicked: an item with %1, a
// folder's background with %V. A drive root is named with its backslash
// ("C:\"), which in quotes would escape the closing quote ("C:\"" is read
// as C:"): there "\." follows, so the name ends in "\\." ("C:\\." is C:\,
// "C:\x\." is C:\x), which the program makes whole again.
struct Root {
    std::string_view key;
    std::string_view placeholder;
};
constexpr Root kRoots[] = {
    {"Software\\Classes\\*", "%1"},
    {"Software\\Classes\\Directory", "%1"},
    {"Software\\Classes\\Directory\\Background", "%V\\."},
    {"Software\\Classes\\Drive", "%1\\."},
};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Present while the owner has the entries removed.
std::string removedMarker() {
    return base::paths::Join(base::appdata::ConfigDir(), "context-menu-removed",
                             base::paths::NativeFlavor());
}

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
    for (const auto& [root, placeholder] : kRoots) {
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
    for (const Root& root : kRoots) {
        std::string verb = verbPath(root.key);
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

bool IsContextMenuInstalledIn(RegistryStore& store, std::string_view exePath) {
    auto key = store.OpenKeyForRead(kInstalledMarkerKey);
    if (!key) return false;
    // Entries of a copy elsewhere, or of a place the program has left, run
    // another program or none.
    auto icon = store.GetStringValue(*key, "Icon");
    store.CloseKey(*key);
    return icon && *icon == exePath;
}

bool ContextMenuRemovedByOwner() { return base::fs::Stat(removedMarker()).has_value(); }

void RememberContextMenuRemoved(bool removed) {
    if (removed) {
        // Without the folder or the file, a later start puts the entries
        // back: nothing worse than before.
        if (base::fs::MkdirAll(base::appdata::ConfigDir())) {
            (void)base::fs::WriteFileAtomic(removedMarker(), "");
        }
    } else {
        std::error_code ignored;
        std::filesystem::remove(base::fs::ToPath(removedMarker()), ignored);
    }
}

}  // namespace winregistry
