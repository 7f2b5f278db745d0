#pragma once

// Pieces of URLs: percent-decoding, query look-up and path canonical form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

enum class PlusAs { kPlus, kSpace };

// Decodes %XX escapes (either case of hex digit); with PlusAs::kSpace a '+'
// becomes a space, as in query strings. nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view s, PlusAs plus = PlusAs::kPlus);
// The same into `out`, which it replaces; false for a malformed escape.
bool PercentDecodeTo(std::string& out, std::string_view s, PlusAs plus = PlusAs::kPlus);

// The first value of `key` in a raw query string ("a=1&b=2"), decoded with '+'
// as space. A pair whose key or value holds a bad escape, or that contains a
// ';', is skipped. "" when absent.
std::string QueryValue(std::string_view rawQuery, std::string_view key);
// Every value of `key`, in order, read as QueryValue reads the first.
std::vector<std::string> QueryValues(std::string_view rawQuery, std::string_view key);

// Escapes a decoded path for a Location header: bytes outside the unreserved
// set and "/" ";" ":" "@" "&" "=" "+" "$" "," become %XX.
std::string EscapePath(std::string_view path);

// The canonical form of a request path: rooted, no doubled slashes, no "."
// or ".." elements (".." at the root stays at the root). A trailing slash is
// kept. "" becomes "/".
std::string CleanPath(std::string_view path);

}  // namespace http
