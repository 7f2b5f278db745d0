/*
 * Keeps a registry in memory for tests. Keys live in one map by case-folded path, each node
 * keeping the name it was first created with and its values. Handles are integers that map to a
 * folded path, so each handle call looks the path up again, and a handle whose key was deleted
 * fails with "key deleted". Creation failures can be injected by path, and successful deletions
 * are logged in order.
 */
#include "winregistry/memory_store.h"

#include <system_error>

namespace winregistry {
namespace {

// Only ASCII A–Z are lowered, and the length never changes, so "HKCU\Soft" becomes "hkcu\soft" and
// other bytes pass through unchanged.
std::string fold(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A child is any descendant: with parent "a", "a\b" and "a\b\c" match, but "ab" and "a\" do not,
// since at least one character must follow the backslash.
bool isChildOf(const std::string& key, const std::string& parent) {
    return key.size() > parent.size() + 1 && key.starts_with(parent) && key[parent.size()] == '\\';
}

// The code goes into the system category, so callers see the same error_code a real registry call
// would give.
base::Error win32Error(int code, const char* text) {
    return base::Error(text, std::error_code(code, std::system_category()));
}

constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;

}  // namespace

base::Result<RegistryStore::Key> MemoryRegistryStore::CreateKey(std::string_view path) {
    std::string folded = fold(path);
    // Checked before the loop, so a refused create adds no keys at all.
    if (path.empty() || failing_.contains(folded)) {
        return std::unexpected(win32Error(kErrorAccessDenied, "access is denied"));
    }
    // Adds every prefix ending at a backslash, then the full path: for "A\B\C" that is "A", "A\B"
    // and "A\B\C". try_emplace keeps an existing key's first name and values.
    for (std::size_t pos = 0;; ++pos) {
        pos = path.find('\\', pos);
        std::string_view prefix = path.substr(0, pos);
        keys_.try_emplace(fold(prefix), Node{std::string(prefix), {}});
        if (pos == std::string_view::npos) break;
    }
    open_[next_] = folded;
    // Handles start at 1 and are never reused.
    return next_++;
}

base::Status MemoryRegistryStore::SetStringValue(Key key, std::string_view name,
                                                 std::string_view data) {
    auto it = open_.find(key);
    if (it == open_.end()) return std::unexpected(win32Error(6, "the handle is invalid"));
    auto node = keys_.find(it->second);
    if (node == keys_.end()) return std::unexpected(win32Error(1018, "key deleted"));
    // Value names are not folded, so unlike key paths they compare with letter case.
    node->second.values[std::string(name)] = std::string(data);
    return {};
}

// Closing an unknown handle does nothing.
void MemoryRegistryStore::CloseKey(Key key) { open_.erase(key); }

base::Status MemoryRegistryStore::DeleteKey(std::string_view path) {
    std::string folded = fold(path);
    auto it = keys_.find(folded);
    if (it == keys_.end()) {
        return std::unexpected(win32Error(kErrorFileNotFound, "the system cannot find the file"));
    }
    // Any descendant at all blocks deletion, so a tree must be removed from the bottom up.
    for (const auto& entry : keys_) {
        if (isChildOf(entry.first, folded)) {
            return std::unexpected(win32Error(kErrorAccessDenied, "access is denied"));
        }
    }
    keys_.erase(it);
    // The log keeps the path as passed, not folded.
    deleted_.emplace_back(path);
    return {};
}

base::Result<RegistryStore::Key> MemoryRegistryStore::OpenKeyForRead(std::string_view path) {
    std::string folded = fold(path);
    if (!keys_.contains(folded)) {
        return std::unexpected(win32Error(kErrorFileNotFound, "the system cannot find the file"));
    }
    open_[next_] = folded;
    return next_++;
}

base::Result<std::string> MemoryRegistryStore::GetStringValue(Key key, std::string_view name) {
    auto it = open_.find(key);
    if (it == open_.end()) return std::unexpected(win32Error(6, "the handle is invalid"));
    auto node = keys_.find(it->second);
    if (node == keys_.end()) return std::unexpected(win32Error(1018, "key deleted"));
    auto value = node->second.values.find(std::string(name));
    if (value == node->second.values.end()) {
        return std::unexpected(win32Error(kErrorFileNotFound, "the system cannot find the file"));
    }
    return value->second;
}

base::Status MemoryRegistryStore::DeleteValue(Key key, std::string_view name) {
    auto it = open_.find(key);
    if (it == open_.end()) return std::unexpected(win32Error(6, "the handle is invalid"));
    auto node = keys_.find(it->second);
    if (node == keys_.end()) return std::unexpected(win32Error(1018, "key deleted"));
    // erase returns 0 when no value had that exact name.
    if (node->second.values.erase(std::string(name)) == 0) {
        return std::unexpected(win32Error(kErrorFileNotFound, "the system cannot find the file"));
    }
    return {};
}

void MemoryRegistryStore::FailCreating(std::string_view path) { failing_.insert(fold(path)); }

bool MemoryRegistryStore::HasKey(std::string_view path) const { return keys_.contains(fold(path)); }

std::map<std::string, std::string> MemoryRegistryStore::Values(std::string_view path) const {
    auto it = keys_.find(fold(path));
    return it == keys_.end() ? std::map<std::string, std::string>{} : it->second.values;
}

std::vector<std::string> MemoryRegistryStore::SubKeys(std::string_view path) const {
    std::string folded = fold(path);
    std::vector<std::string> out;
    for (const auto& [key, node] : keys_) {
        // Keeps only names with no further backslash after the parent's, so with parent "a", "a\b"
        // is listed but "a\b\c" is not. It cuts the original-case name at the folded length, which
        // works because folding keeps the length.
        if (isChildOf(key, folded) && key.find('\\', folded.size() + 1) == std::string::npos) {
            out.push_back(node.name.substr(folded.size() + 1));
        }
    }
    return out;
}

// The outer keys are folded paths, so two stores compare equal regardless of the case used when
// the keys were created.
std::map<std::string, std::map<std::string, std::string>> MemoryRegistryStore::Snapshot() const {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& [key, node] : keys_) out[key] = node.values;
    return out;
}

}  // namespace winregistry
