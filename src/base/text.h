#pragma once

// Text helpers over UTF-8 byte strings.

#include <string>
#include <string_view>

namespace base {

// Lower-cases every code point with the Unicode simple lower-case mapping
// (all scripts). Bytes that are not valid UTF-8 pass through unchanged.
std::string ToLowerSimple(std::string_view s);

// True when `a` and `b` are equal after ToLowerSimple.
bool EqualFold(std::string_view a, std::string_view b);

// True when `a` and `b` are equal with ASCII letters compared without
// regard to case (protocol words, device names); other bytes must match.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Removes Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);

// Appends `cp` encoded as UTF-8 (a lone surrogate in its three-byte form,
// which no UTF-8 reader accepts).
void AppendRune(std::string& out, char32_t cp);

// Whether a decoder takes the three-byte form of a surrogate (U+D800 to
// U+DFFF), which UTF-8 forbids. Only names that come from UTF-16 hold it.
enum class Surrogates { kReject, kAccept };

// Decodes the UTF-8 sequence at s[i] (i < s.size()) into `cp` and returns its
// length, or 0 when the bytes there are not well-formed: truncated, overlong,
// past U+10FFFF, or a surrogate unless `surrogates` is kAccept.
size_t DecodeRune(std::string_view s, size_t i, char32_t& cp,
                  Surrogates surrogates = Surrogates::kReject);

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes
// there are not one.
size_t ValidRuneLength(std::string_view s, size_t i);

// True when `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);

}  // namespace base
