#include "base/crypto.h"

#include <gtest/gtest.h>

namespace base::crypto {
namespace {

std::string Hex(const std::array<uint8_t, 32>& d) {
    return crypto::Hex({reinterpret_cast<const char*>(d.data()), d.size()});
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

TEST(Crypto, HexAndConstantTimeEqual) {
    EXPECT_EQ(crypto::Hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(crypto::Hex(""), "");
    struct Row {
        std::string_view a, b;
        bool want;
    } rows[] = {
        {"", "", true},
        {"token", "token", true},
        {"token", "tokem", false},
        {"token", "tok", false},
        {"tok", "token", false},
        {"", "x", false},
        {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + std::string(row.b));
        EXPECT_EQ(ConstantTimeEqual(row.a, row.b), row.want);
    }
}

}  // namespace
}  // namespace base::crypto
