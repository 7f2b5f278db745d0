/*
 * Decodes and encodes UTF-8 one code point at a time, and on that builds case folding, trimming,
 * validation and repair of byte strings. DecodeRune is the single strict reader, and every other
 * function walks the string with it. Each caller treats a zero return as one bad byte:
 * ToLowerSimple copies it through, ToValidUtf8 replaces it and IsValidUtf8 rejects the whole
 * string. SimpleLower and IsSpace come from base/unicode.h.
 */
#include "base/text.h"

#include <cstdint>

#include "base/unicode.h"

namespace base {

size_t DecodeRune(std::string_view s, size_t i, char32_t& cp, Surrogates surrogates) {
    // Bytes are read as unsigned so that the masks work on bytes of 0x80 and above; the length
    // check below runs before any byte past the lead is read.
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
    uint8_t c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t n;
    char32_t min;
    // The lead byte fixes the length and its payload bits. min is the smallest code point that
    // length may carry, so the overlong C0 80 decodes to 0, which is below 0x80 and is refused.
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        // A continuation byte (10xxxxxx) or a byte from F8 up cannot start a sequence.
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // F4 90 80 80 builds 4, then 0x110, then 0x4400, then 0x110000, and is refused as past the
    // range.
    if (cp < min || cp > 0x10FFFF) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF && surrogates == Surrogates::kReject) return 0;
    return n;
}

void AppendRune(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string ToLowerSimple(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = DecodeRune(s, i, cp);
        // A byte that starts no valid sequence is copied as it is and the scan moves on one byte,
        // so the tail bytes of a truncated sequence are each copied the same way.
        if (n == 0) {
            out += s[i++];
            continue;
        }
        AppendRune(out, SimpleLower(cp));
        i += n;
    }
    return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
    // The plain comparison spares both lower-casing passes when the strings are identical.
    return a == b || ToLowerSimple(a) == ToLowerSimple(b);
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A to Z change; the bytes of multi-byte UTF-8 sequences are all 0x80 or above and
        // must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view TrimSpace(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        size_t n = DecodeRune(s, begin, cp);
        if (n == 0 || !IsSpace(cp)) break;
        begin += n;
    }
    size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        size_t start = end - 1;
        while (start > begin && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        size_t n = DecodeRune(s, start, cp);
        // The decoded sequence must end exactly at end. A stray continuation byte or a truncated
        // sequence at the tail stops trimming and stays in the result.
        if (n == 0 || start + n != end || !IsSpace(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

size_t ValidRuneLength(std::string_view s, size_t i) {
    char32_t cp;
    return DecodeRune(s, i, cp);
}

bool IsValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = DecodeRune(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string ToValidUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = DecodeRune(s, i, cp);
        if (n == 0) {
            // Each bad byte gets its own U+FFFD, so E2 82 followed by "a" yields two replacements
            // and then "a".
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace base
