#pragma once

// Unicode character properties the program needs, from the Unicode Character
// Database.

namespace base {

// The simple lower-case mapping of `cp` (itself when it has none).
char32_t SimpleLower(char32_t cp);

// True for the White_Space property.
bool IsSpace(char32_t cp);

}  // namespace base
