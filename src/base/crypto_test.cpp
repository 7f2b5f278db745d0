#include "base/crypto.h"

#include <gtest/gtest.h>

namespace base::crypto {
namespace {

std::string Hex(const std::array<uint8_t, 32>& d) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : d) (out += kHex[b >> 4]) += kHex[b & 15];
    return out;
}

// Expected values from sha256sum and `openssl dgst -sha256 -hmac KEY`.
TEST(Crypto, DigestsMatchIndependentTools) {
    EXPECT_EQ(Hex(Sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(HmacSha256("key", "data")),
              "5031fe3d989c6d1537a013fa6e739da23463fdaec3b70137d828e36ace221bd0");
    // Keys longer than a block are hashed first.
    EXPECT_EQ(Hex(HmacSha256(std::string(100, 'k'), "The quick brown fox")),
              "4932d9be9aab7ee4618b6390795b1c7468d4cb30043784bac4d195907d9433d9");
    EXPECT_EQ(RandomBytes(32).size(), 32u);
    EXPECT_NE(RandomBytes(16), RandomBytes(16));
}

}  // namespace
}  // namespace base::crypto
