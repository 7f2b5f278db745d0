#pragma once

// A registry in memory with the registry's own rules: key names compare
// without regard to ASCII letter case, creating a key creates the missing keys
// above it, and only a key without sub-keys can be deleted. For tests.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "winregistry/context_menu.h"

namespace winregistry {

class MemoryRegistryStore : public RegistryStore {
 public:
    base::Result<Key> CreateKey(std::string_view path) override;
    base::Status SetStringValue(Key key, std::string_view name, std::string_view data) override;
    void CloseKey(Key key) override;
    base::Status DeleteKey(std::string_view path) override;
    base::Result<Key> OpenKeyForRead(std::string_view path) override;
    base::Result<std::string> GetStringValue(Key key, std::string_view name) override;
    base::Status DeleteValue(Key key, std::string_view name) override;

    // CreateKey of this path (any letter case) fails with access denied.
    void FailCreating(std::string_view path);

    bool HasKey(std::string_view path) const;
    // The key's values by name; empty when the key is missing.
    std::map<std::string, std::string> Values(std::string_view path) const;
    // The direct sub-keys' names.
    std::vector<std::string> SubKeys(std::string_view path) const;
    // Every key, in case-folded path order, with its values; for comparing
    // whole registries.
    std::map<std::string, std::map<std::string, std::string>> Snapshot() const;
    // Paths passed to DeleteKey that were deleted, in order.
    const std::vector<std::string>& Deleted() const { return deleted_; }
    // Handles currently open.
    std::size_t OpenHandles() const { return open_.size(); }

 private:
    struct Node {
        std::string name;  // as first created
        std::map<std::string, std::string> values;
    };
    std::map<std::string, Node> keys_;  // by folded path
    std::set<std::string> failing_;
    std::map<Key, std::string> open_;
    Key next_ = 1;
    std::vector<std::string> deleted_;
};

}  // namespace winregistry
