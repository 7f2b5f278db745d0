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

// Initialises libgcrypt once; every function here calls it.
void Init();

}  // namespace base::crypto
