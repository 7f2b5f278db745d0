/*
 * Converts share records and the registry document to and from JSON. EncodeConfig builds a value
 * tree with ToJSON for each record and hands it to base::json::Document. DecodeConfig parses the
 * text without exceptions, reads "pin", then reads each member of "shares" through
 * SharedItemFromJSON. It stops at the first bad record with that record's key in the message.
 * FileNode entries skip the value tree and are appended straight to a string by AppendJSON.
 */
#include "sharemgr/types.h"

#include <chrono>

namespace sharemgr {
namespace {

using base::json::Field;
using base::json::Value;

// Members of the wrong type make the whole document invalid; null and missing
// members leave the field at its zero value.
base::Status ReadText(const Value& obj, const char* key, std::string& out) {
    if (!base::json::TextField(obj, key, out)) {
        // The message quotes the key, e.g. "pin" is not a string, so the bad member can be found
        // in the document.
        return base::Fail("\"" + std::string(key) + "\" is not a string");
    }
    return {};
}

}  // namespace

Value ToJSON(const SharedItem& item) {
    Value v = Value::object();
    v["id"] = item.ID;
    v["path"] = item.Path;
    v["name"] = item.Name;
    v["is_dir"] = item.IsDir;
    v["size"] = item.Size;
    v["added_at"] = base::time::FormatRFC3339(item.AddedAt);
    return v;
}

base::Result<SharedItem> SharedItemFromJSON(const Value& v) {
    if (!v.is_object()) return base::Fail("share record is not an object");
    SharedItem item;
    // A record without a time shows the zero time 0001-01-01T00:00:00Z.
    item.AddedAt.seconds = std::chrono::sys_days(std::chrono::year(1) / 1 / 1);
    if (auto s = ReadText(v, "id", item.ID); !s) return std::unexpected(s.error());
    if (auto s = ReadText(v, "path", item.Path); !s) return std::unexpected(s.error());
    if (auto s = ReadText(v, "name", item.Name); !s) return std::unexpected(s.error());
    // Booleans and integers are read here by hand, since ReadText covers only strings; a null
    // member counts as missing and keeps false or 0.
    if (const Value* f = Field(v, "is_dir"); f && !f->is_null()) {
        if (!f->is_boolean()) return base::Fail("\"is_dir\" is not a boolean");
        item.IsDir = f->get<bool>();
    }
    if (const Value* f = Field(v, "size"); f && !f->is_null()) {
        if (f->is_number_integer()) {
            item.Size = f->get<int64_t>();
        } else if (f->is_number_unsigned()) {
            return base::Fail("\"size\" is out of range");
        } else {
            // A fractional number, a string or any other kind of value fails as not an integer.
            return base::Fail("\"size\" is not an integer");
        }
    }
    // added_at is first read as text. An absent or empty one keeps the zero time set above, and
    // any other text must parse as RFC 3339, or the record fails with the parser's error.
    std::string added;
    if (auto s = ReadText(v, "added_at", added); !s) return std::unexpected(s.error());
    if (!added.empty()) {
        auto t = base::time::ParseRFC3339(added);
        if (!t) return std::unexpected(t.error());
        item.AddedAt = *t;
    }
    return item;
}

void AppendJSON(std::string& out, const FileNode& node) {
    out += "{\"name\":";
    base::json::AppendString(out, node.Name);
    out += ",\"path\":";
    base::json::AppendString(out, node.Path);
    out += node.IsDir ? ",\"is_dir\":true,\"size\":" : ",\"is_dir\":false,\"size\":";
    out += std::to_string(node.Size);
    out += ",\"mod_time\":\"";
    base::time::AppendRFC3339(out, node.ModTime);
    out += "\",\"ext\":";
    base::json::AppendString(out, node.Ext);
    out += '}';
}

std::string EncodeConfig(const Config& c) {
    Value shares = Value::object();
    // Shares is a std::map, so records are visited in byte order of their keys.
    for (const auto& [key, item] : c.Shares) shares[key] = ToJSON(*item);
    Value doc = Value::object();
    doc["shares"] = std::move(shares);
    doc["pin"] = c.PIN;
    return base::json::Document(doc);
}

base::Result<Config> DecodeConfig(std::string_view text) {
    // The whole text must be one JSON value.
    Value doc = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return base::Fail("invalid JSON document");
    Config c;
    // A document that is the single value null decodes to an empty Config with no PIN.
    if (doc.is_null()) return c;
    if (!doc.is_object()) return base::Fail("document is not an object");
    if (auto s = ReadText(doc, "pin", c.PIN); !s) return std::unexpected(s.error());
    const Value* shares = Field(doc, "shares");
    // A missing or null "shares" leaves Shares empty but keeps the PIN already read.
    if (shares == nullptr || shares->is_null()) return c;
    if (!shares->is_object()) return base::Fail("\"shares\" is not an object");
    for (auto it = shares->begin(); it != shares->end(); ++it) {
        if (it.value().is_null()) continue;  // no record to load
        auto item = SharedItemFromJSON(it.value());
        // One bad record fails the whole decode rather than being dropped, and the message begins
        // with its key.
        if (!item) return base::Fail("share " + it.key(), item.error());
        // Each record is stored as immutable shared data under the key it had in the document.
        c.Shares[it.key()] = std::make_shared<const SharedItem>(std::move(*item));
    }
    return c;
}

}  // namespace sharemgr
