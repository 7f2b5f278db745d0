/*
 * Checks the crypto functions against fixed outputs of independent tools and published vectors,
 * and checks that the base64 decoder accepts only canonical text.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

namespace base::crypto {
namespace {

// Views the digest bytes as chars so that the string_view Hex can print them.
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
    // Two separate 16-byte draws that matched would mean the generator repeats itself.
    EXPECT_NE(RandomBytes(16), RandomBytes(16));
}

// Vectors of FIPS 180 and RFC 4648.
TEST(Crypto, Sha1InPiecesAndBase64) {
    auto digest = [](std::initializer_list<std::string_view> pieces) {
        Sha1 sha;
        for (auto p : pieces) sha.Update(p);
        auto d = sha.Digest();
        return crypto::Hex({reinterpret_cast<const char*>(d.data()), d.size()});
    };
    EXPECT_EQ(digest({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(digest({"abc"}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The message arrives in two Update calls while the expected value is that of the whole, so
    // the pieces must chain.
    EXPECT_EQ(digest({"abcdbcdecdefdefgefghfghighij", "hijkijkljklmklmnlmnomnopnopq"}),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

    for (auto [bytes, text] : {std::pair<std::string_view, std::string_view>{"", ""},
                               {"f", "Zg=="},
                               {"fo", "Zm8="},
                               {"foo", "Zm9v"},
                               {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(Base64(bytes), text);
        EXPECT_EQ(FromBase64(text), bytes);
        // The unpadded form is cut at the first "="; with no "=", find gives npos and the whole
        // text is kept.
        std::string bare(text.substr(0, text.find('=')));
        EXPECT_EQ(Base64(bytes, false), bare);
        EXPECT_EQ(FromBase64(bare), bytes);
    }
    // Not base64, or not its canonical form.
    for (std::string_view bad : {"Z", "Zg=", "Zh==", "Zm9v!", "Zm 9v", "=Zm9", "Zg==Zg=="}) {
        // The inputs are too short, have padding on a length not a multiple of 4, have nonzero
        // leftover bits, use characters outside the alphabet, start with "=", or have padding in
        // the middle.
        EXPECT_EQ(FromBase64(bad), std::nullopt) << bad;
    }
}

TEST(Crypto, HexAndConstantTimeEqual) {
    // The explicit length keeps the leading NUL byte.
    EXPECT_EQ(crypto::Hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(crypto::Hex(""), "");
    // The rows include lengths that differ both ways and a NUL inside the data, which must not end
    // the comparison.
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
        // Names the row in any failure output.
        SCOPED_TRACE(std::string(row.a) + " vs " + std::string(row.b));
        EXPECT_EQ(ConstantTimeEqual(row.a, row.b), row.want);
    }
}

}  // namespace
}  // namespace base::crypto
