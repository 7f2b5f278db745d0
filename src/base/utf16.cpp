/*
 * Converts between UTF-8 and UTF-16 one code point at a time, letting lone surrogates through in
 * their three-byte form. Each decoding failure in ToUtf16 costs exactly one byte, and ToUtf8 joins
 * only adjacent high-low pairs.
 */
#include "base/utf16.h"

#include "base/text.h"

namespace base {
namespace {

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        size_t n = DecodeRune(utf8, i, cp, Surrogates::kAccept);
        // Rejecting such a pair costs only its first byte: "\xED\xA0\xBD\xED\xB8\x80" gives three
        // U+FFFD, for the lead byte and its two stranded continuation bytes, then the low
        // surrogate alone as 0xDE00.
        if (n != 0 && isHighSurrogate(cp)) {
            char32_t next;
            if (i + n < utf8.size() && DecodeRune(utf8, i + n, next, Surrogates::kAccept) != 0 &&
                isLowSurrogate(next)) {
                n = 0;  // a pair in two three-byte forms
            }
        }
        // One byte per failure, so a truncated three-byte sequence such as "\xE2\x82" becomes two
        // U+FFFD.
        if (n == 0) {
            out += u'\uFFFD';
            ++i;
        } else if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction: high is 0xD800 + 0x3D = 0xD83D, low is
            // 0xDC00 + 0x200 = 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            i += n;
        } else {
            out += static_cast<char16_t>(cp);
            i += n;
        }
    }
    return out;
}

std::string ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t unit = utf16[i];
        if (isHighSurrogate(unit) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
            AppendRune(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else {
            // An unpaired surrogate comes out in its three-byte form.
            AppendRune(out, unit);
        }
    }
    return out;
}

}  // namespace base
