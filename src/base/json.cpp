/*
 * Implements the encoders and lenient readers declared in json.h on top of nlohmann's
 * ordered_json. Compact, Reply and Document dump with the replace error handler, which turns
 * invalid UTF-8 into U+FFFD, and then pass the text through EscapeMarkup. AppendString writes one
 * string by hand with the same escapes, but it keeps each non-UTF-8 byte distinct. Field and
 * TextField read object members with an exact lookup first and a case-folded one second.
 */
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

void AppendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of bytes that need no escape go in whole.
        std::size_t run = i;
        while (run < text.size()) {
            auto c = static_cast<unsigned char>(text[run]);
            // The run ends at the first byte that needs an escape.
            if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
            if (c >= 0x80) {
                // A lead byte joins the run only together with its whole sequence. A length of 0
                // ends the run, so the byte is escaped below.
                std::size_t n = ValidRuneLength(text, run);
                if (n == 0) break;
                run += n;
            } else {
                ++run;
            }
        }
        out.append(text.substr(i, run - i));
        // Reached only when everything left in the text needed no escape.
        if (run == text.size()) break;
        auto c = static_cast<unsigned char>(text[run]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                // Controls, markup characters, and bytes that are not UTF-8.
                const unsigned code = c >= 0x80 ? 0xDC00u + c : c;
                out += "\\u";
                out += kHex[code >> 12];
                out += kHex[(code >> 8) & 0xF];
                out += kHex[(code >> 4) & 0xF];
                out += kHex[code & 0xF];
            }
        }
        // Skips the single byte just escaped. An escape here is always for one byte, since valid
        // multi-byte sequences stay inside runs.
        i = run + 1;
    }
    out += '"';
}

Result<Value> DecodeFirst(std::string_view text) {
    try {
        // operator>> reads one value and leaves the rest of the stream unread, so trailing text is
        // ignored. A parse error throws and becomes a Fail.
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
    // The exact lookup comes first, so an exact key wins over an earlier member that matches only
    // by case.
    if (auto it = obj.find(key); it != obj.end()) return &*it;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (EqualFold(it.key(), key)) return &it.value();
    }
    return nullptr;
}

bool TextField(const Value& obj, std::string_view key, std::string& out) {
    const Value* f = Field(obj, key);
    // A missing member and a null member both leave out unchanged and count as success.
    if (f == nullptr || f->is_null()) return true;
    if (!f->is_string()) return false;
    out = f->get<std::string>();
    return true;
}

}  // namespace base::json
