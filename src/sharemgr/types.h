#pragma once

// The registry's records and their JSON forms.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace sharemgr {

// One shared file or folder. Never changed after creation: handed out as
// std::shared_ptr<const SharedItem> and read without a lock.
struct SharedItem {
    std::string ID;    // 16 lower-case hex digits, see generateID
    std::string Path;  // cleaned absolute path, letter case as shared
    std::string Name;  // last element of Path ("\" or "/" for a root)
    bool IsDir = false;
    int64_t Size = 0;  // 0 for folders
    base::time::Time AddedAt;
};

// {"id","path","name","is_dir","size","added_at"} in that order.
base::json::Value ToJSON(const SharedItem& item);
// Lenient: keys in any letter case, unknown keys ignored. Fails on a value
// that is not an object or a member of the wrong type.
base::Result<SharedItem> SharedItemFromJSON(const base::json::Value& v);

// One entry of a folder listing.
struct FileNode {
    std::string Name;
    std::string Path;  // sub-path in the share with "/" separators
    bool IsDir = false;
    int64_t Size = 0;
    base::time::Time ModTime;
    std::string Ext;  // from the last "." of Name, dot included; "" if none
};

// Appends {"name","path","is_dir","size","mod_time","ext"} in that order, the
// texts written by base::json::AppendString (names need not be UTF-8).
void AppendJSON(std::string& out, const FileNode& node);

// The registry document shares.json.
struct Config {
    std::map<std::string, std::shared_ptr<const SharedItem>> Shares;  // by share key
    std::string PIN;                                                  // stored form
};

// The document text: indented by two, keys of "shares" in byte order, no
// trailing line feed.
std::string EncodeConfig(const Config& c);
// Null records are skipped; keys of "shares" are ignored by the caller.
base::Result<Config> DecodeConfig(std::string_view text);

}  // namespace sharemgr
