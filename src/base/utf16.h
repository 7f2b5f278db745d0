#pragma once

// The one conversion between UTF-8, the program's text, and UTF-16, the
// system's text on Windows (file names, the registry, the command line,
// window and error text).
//
// Windows file names are sequences of 16-bit units that need not be valid
// UTF-16: an unpaired surrogate is allowed. Every such name must still reach
// its file, so the conversion is lossless in that direction:
// - ToUtf8 writes an unpaired surrogate in its three-byte form (generalized
//   UTF-8, as WTF-8 does), and ToUtf16 reads that form back. A name listed
//   from a folder thus opens the same file again. The bytes are not valid
//   UTF-8, and the rest of the program already treats them as it treats a
//   Linux name that is not UTF-8: json::AppendString escapes each byte apart
//   (and the page sends it back as that byte), the JSON encoders write U+FFFD,
//   a command-line path that is not valid UTF-8 is refused, and the console
//   and headers show U+FFFD. So text for display needs no rule of its own.
// - In ToUtf16 every other byte that is not part of a well-formed sequence
//   becomes one U+FFFD, as ToValidUtf8 does; UTF-16 cannot hold the byte. A
//   high surrogate's three-byte form directly followed by a low one's is
//   ill-formed too: the character has its own four-byte form, and each name
//   keeps one spelling (two byte strings must not open the same file).
// So ToUtf16(ToUtf8(w)) == w for every w, and ToUtf8(ToUtf16(s)) == s for
// every s that ToUtf8 can produce. A NUL is a character like any other.

#include <string>
#include <string_view>

namespace base {

std::u16string ToUtf16(std::string_view utf8);
std::string ToUtf8(std::u16string_view utf16);

// The same for wchar_t text, which is UTF-16 only on Windows: defined in the
// Windows build alone.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace base
