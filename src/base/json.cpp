#include "base/json.h"

#include <sstream>

#include "base/text.h"

namespace base::json {
namespace {

std::string EscapeMarkup(std::string s) {
    // Outside strings JSON text never holds these bytes, so a plain byte
    // replacement is exact.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string Compact(const Value& v) {
    return EscapeMarkup(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string Reply(const Value& v) { return Compact(v) + "\n"; }

std::string Document(const Value& v) {
    return EscapeMarkup(v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Value> DecodeFirst(std::string_view text) {
    try {
        std::istringstream in{std::string(text)};
        Value v;
        in >> v;
        return v;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

const Value* Field(const Value& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    if (auto it = obj.find(key); it != obj.end()) return &*it;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (EqualFold(it.key(), key)) return &it.value();
    }
    return nullptr;
}

bool TextField(const Value& obj, std::string_view key, std::string& out) {
    const Value* f = Field(obj, key);
    if (f == nullptr || f->is_null()) return true;
    if (!f->is_string()) return false;
    out = f->get<std::string>();
    return true;
}

}  // namespace base::json
