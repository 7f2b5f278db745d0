#pragma once

// Digests and random bytes (libgcrypt, initialised on first use).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base::crypto {

std::array<uint8_t, 32> Sha256(std::string_view data);
std::array<uint8_t, 32> HmacSha256(std::string_view key, std::string_view data);
// `n` bytes from the strong random generator.
std::string RandomBytes(size_t n);

// SHA-1 over data that comes in pieces (the checksum a resumable upload's
// pieces carry; never for secrets).
class Sha1 {
 public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void Update(std::string_view data);
    // The digest of everything given so far.
    std::array<uint8_t, 20> Digest() const;

 private:
    struct State;
    std::unique_ptr<State> state_;
};

// `bytes` in base64 (RFC 4648), with "=" padding unless `pad` is false.
std::string Base64(std::string_view bytes, bool pad = true);
// The bytes of base64 text, padded or not; nullopt when `text` is not the
// canonical encoding of any bytes.
std::optional<std::string> FromBase64(std::string_view text);

// `bytes` as lower-case hexadecimal, two digits a byte.
std::string Hex(std::string_view bytes);

// True when `a` and `b` are equal; the time taken depends on their lengths
// only, so that comparing a secret tells nothing of where a guess went wrong.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Initialises libgcrypt once; every function here calls it.
void Init();

}  // namespace base::crypto
