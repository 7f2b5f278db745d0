// Lenient JSON decoding and the encoders.
//
// Input: a request body or document. Whatever decodes must survive an encode
// and decode round trip unchanged, and field look-ups must agree with the
// value's members.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

namespace {

using base::json::Value;

// Prints the rule that broke to standard error and aborts, so the fuzzer records the input as a
// crash labelled with that rule.
void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::abort();
}

// Checks Field and TextField for one key against the value's own members: a non-object never
// yields a field, an exact key yields that very member, and TextField writes only a string member.
void CheckField(const Value& v, std::string_view key) {
    const Value* f = base::json::Field(v, key);
    if (!v.is_object()) Check(f == nullptr, "Field of a non-object is null");
    if (v.is_object() && v.contains(key)) Check(f == &v.at(key), "Field prefers the exact key");
    // The sentinel shows whether TextField wrote to out: a missing or null member must leave it as
    // is and still report success.
    std::string out = "unchanged";
    bool ok = base::json::TextField(v, key, out);
    if (f == nullptr || f->is_null()) {
        Check(ok && out == "unchanged", "TextField leaves a missing member alone");
    } else if (f->is_string()) {
        Check(ok && out == f->get<std::string>(), "TextField reads a string");
    } else {
        Check(!ok, "TextField refuses a non-text member");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = base::json::DecodeFirst(text);
    // Input that does not decode ends the run early; only decoded values are checked.
    if (!v) return 0;

    std::string compact = base::json::Compact(*v);
    // Compact must escape '<', '>' and '&', so none of them may appear literally in its output.
    Check(compact.find_first_of("<>&") == std::string::npos, "markup characters are escaped");
    auto back = base::json::DecodeFirst(compact);
    Check(back.has_value(), "Compact output decodes");
    Check(*back == *v, "Compact round trip gives the value back");
    // Compacting the decoded copy again must give the same bytes, so the encoding has a single
    // form for each value.
    Check(base::json::Compact(*back) == compact, "Compact is stable");

    std::string reply = base::json::Reply(*v);
    Check(reply == compact + "\n", "Reply is Compact and a line feed");
    auto doc = base::json::DecodeFirst(base::json::Document(*v));
    Check(doc.has_value() && *doc == *v, "Document round trip gives the value back");

    // Fixed keys, the empty one included, run against any value, whether or not it is an object.
    for (std::string_view key : {"path", "PIN", "action", "shares", ""}) CheckField(*v, key);
    if (v->is_object() && !v->empty()) {
        // The object's first real key, then an upper-cased copy, which may differ from every
        // member while still being looked up.
        std::string key = v->begin().key();
        CheckField(*v, key);
        // Passing the byte through unsigned char avoids handing toupper a negative value.
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        CheckField(*v, key);
    }
    return 0;
}
