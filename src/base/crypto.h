#pragma once

// Digests and random bytes (libgcrypt, initialised on first use).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::crypto {

std::array<uint8_t, 32> Sha256(std::string_view data);
std::array<uint8_t, 32> HmacSha256(std::string_view key, std::string_view data);
// `n` bytes from the strong random generator.
std::string RandomBytes(size_t n);

// `bytes` as lower-case hexadecimal, two digits a byte.
std::string Hex(std::string_view bytes);

// True when `a` and `b` are equal; the time taken depends on their lengths
// only, so that comparing a secret tells nothing of where a guess went wrong.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Initialises libgcrypt once; every function here calls it.
void Init();

}  // namespace base::crypto
