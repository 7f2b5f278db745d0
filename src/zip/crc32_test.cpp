/*
 * Checks Crc32 against zlib's crc32 on known values, every length and alignment around the folding
 * thresholds, and chained calls.
 */
#include "zip/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace zip {
namespace {

std::uint32_t zlibCrc(std::uint32_t crc, std::string_view s) {
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(Crc32(0, ""), 0u);
    EXPECT_EQ(Crc32(0, "123456789"), 0xCBF43926u);
    // A megabyte of zeros is long enough to take the folding path where the processor allows it.
    EXPECT_EQ(Crc32(0, std::string(1 << 20, '\0')), zlibCrc(0, std::string(1 << 20, '\0')));
}

// Every length around the folding's steps (16, 64 bytes), at every alignment,
// and chained from a CRC already under way, against zlib's own.
TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    std::string data(4096 + 64, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    // Offsets 0 to 15 cover every alignment of the unaligned loads; lengths up to 600 cross 64 and
    // leave tails of 0 to 15 bytes for the table.
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t len = 0; len <= 600; ++len) {
            std::string_view s(data.data() + offset, len);
            ASSERT_EQ(Crc32(0, s), zlibCrc(0, s)) << "offset " << offset << " length " << len;
            ASSERT_EQ(Crc32(0x12345678, s), zlibCrc(0x12345678, s))
                << "offset " << offset << " length " << len;
        }
    }
    std::string_view all(data);
    EXPECT_EQ(Crc32(Crc32(0, all.substr(0, 1000)), all.substr(1000)), zlibCrc(0, all));
}

}  // namespace
}  // namespace zip
