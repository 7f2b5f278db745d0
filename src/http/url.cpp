/*
 * Percent-decoding, query look-up, path escaping and path canonical form, all over string views.
 * QueryValue and QueryValues share forEachValue. It splits the query on '&', decodes each key, and
 * hands each matching decoded value to a callback that decides whether to go on. CleanPath works
 * on raw elements and does no decoding.
 */
#include "http/url.h"

#include <vector>

namespace http {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Letters, digits, the unreserved marks and the path sub-delimiters. Anything else, including '?',
// '#' and '%', is escaped.
bool keepInPath(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~':
        case '/':
        case ';':
        case ':':
        case '@':
        case '&':
        case '=':
        case '+':
        case '$':
        case ',':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s, PlusAs plus) {
    std::string out;
    if (!PercentDecodeTo(out, s, plus)) return std::nullopt;
    return out;
}

bool PercentDecodeTo(std::string& out, std::string_view s, PlusAs plus) {
    // The output is cleared first, so on failure it holds only the bytes decoded before the bad
    // escape.
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Two hex digits must follow the '%'. For "%4", i = 0 and 2 >= 2, so it fails rather
            // than reading past the end.
            if (i + 2 >= s.size()) return false;
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return false;
            // "%2F" gives 2 * 16 + 15 = 47, which is '/'. Decoded bytes are not looked at again,
            // so "%2B" with kSpace stays '+'.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plus == PlusAs::kSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

namespace {

// Calls `take` with each decoded value of `key`, in order, until it returns
// false.
template <class Take>
void forEachValue(std::string_view rawQuery, std::string_view key, Take take) {
    while (!rawQuery.empty()) {
        std::size_t amp = rawQuery.find('&');
        std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        // "&&" gives empty pairs, which are skipped. A pair holding ';' is dropped whole, so
        // "a=1;b=2" yields nothing for a.
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::size_t eq = pair.find('=');
        // With no '=', substr keeps the whole pair as the key and the value is empty, so "a" gives
        // a = "".
        std::string_view rawKey = pair.substr(0, eq);
        std::string_view rawValue =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Keys are compared after decoding, so "sub%70ath" matches "subpath". A bad key or value
        // drops only its own pair.
        auto k = PercentDecode(rawKey, PlusAs::kSpace);
        if (!k || *k != key) continue;
        auto v = PercentDecode(rawValue, PlusAs::kSpace);
        if (!v) continue;
        if (!take(std::move(*v))) return;
    }
}

}  // namespace

std::string QueryValue(std::string_view rawQuery, std::string_view key) {
    std::string first;
    forEachValue(rawQuery, key, [&](std::string v) {
        first = std::move(v);
        // Returning false stops after the first value, so an absent key and an empty value both
        // give "".
        return false;
    });
    return first;
}

std::vector<std::string> QueryValues(std::string_view rawQuery, std::string_view key) {
    std::vector<std::string> all;
    forEachValue(rawQuery, key, [&](std::string v) {
        all.push_back(std::move(v));
        return true;
    });
    return all;
}

std::string EscapePath(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        if (keepInPath(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Each byte becomes two uppercase hex digits. For 0xC3, 0xC3 >> 4 = 12 gives 'C' and
            // 0xC3 & 15 = 3 gives '3'.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string CleanPath(std::string_view path) {
    if (path.empty()) return "/";
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view elem = path.substr(i, slash - i);
        i = slash + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            // ".." at the root has nothing to pop and is dropped, so "/../../x" becomes "/x".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(elem);
    }
    std::string out;
    for (std::string_view p : parts) {
        out.push_back('/');
        out.append(p);
    }
    // This check comes before the trailing slash is added, so "//" gives "/", not "//".
    if (out.empty()) return "/";
    if (path.back() == '/') out.push_back('/');
    return out;
}

}  // namespace http
