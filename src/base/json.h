#pragma once

// The program's JSON conventions in one place. Encoders escape "<", ">" and "&"
// as \u003c, \u003e, \u0026 and write invalid UTF-8 as U+FFFD. Decoding is
// lenient: only the first value of a text counts, object keys are matched
// without regard to letter case, and unknown keys are ignored by the callers.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::json {

using Value = nlohmann::ordered_json;

// Compact, no trailing line feed (the runtime record, request bodies).
std::string Compact(const Value& v);
// Compact followed by one line feed: the body of every JSON reply.
std::string Reply(const Value& v);
// Indented by two spaces, no trailing line feed: the registry document.
std::string Document(const Value& v);

// Appends `text` as a JSON string, quotes included, escaped as the encoders
// above escape it, except for bytes that are not valid UTF-8: each becomes
// one of \udc80 to \udcff, so that a name that is not UTF-8 stays apart from
// every other (a reader shows each such byte as U+FFFD; the page sends it
// back as that byte).
void AppendString(std::string& out, std::string_view text);

// Parses the first JSON value of `text`; whatever follows it is ignored.
Result<Value> DecodeFirst(std::string_view text);

// The member of object `obj` named `key`: an exact match first, else the first
// member whose name equals `key` without regard to letter case. nullptr when
// `obj` is not an object or has no such member.
const Value* Field(const Value& obj, std::string_view key);

// Reads a text member leniently. Returns false when the member is present but
// is neither a string nor null (a decoding error for a typed record).
bool TextField(const Value& obj, std::string_view key, std::string& out);

}  // namespace base::json
