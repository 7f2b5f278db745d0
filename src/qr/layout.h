#pragma once

// The fixed parts of a symbol, shared by the encoder and the structure check.

#include <cstdint>
#include <vector>

namespace qr {

// Level M and its two-bit indicator in the format information.
inline constexpr int kLevelMBits = 0;

// The 15-bit format information for level M and `mask`, already XORed with
// the fixed pattern, bit 14 first.
std::uint32_t FormatBits(int mask);

// The 18-bit version information for `version` (7..40), bit 17 first.
std::uint32_t VersionBits(int version);

// Centre coordinates of the alignment patterns along one axis (empty for
// version 1).
std::vector<int> AlignmentPositions(int version);

// The number of codewords (data and error correction) a symbol holds.
int TotalCodewords(int version);

// Builds the grid of `version` with all function patterns drawn (format and
// version areas drawn for `mask`), and marks in `isFunction` which modules
// they take.
void DrawFunctionPatterns(int version, int mask, std::vector<std::uint8_t>& modules,
                          std::vector<std::uint8_t>& isFunction);

// Visits the 15 modules of each copy of the format information: fn(copy, bit,
// x, y) with bit 0 the least significant.
template <typename Fn>
void ForEachFormatModule(int size, Fn fn) {
    for (int i = 0; i <= 5; ++i) fn(0, i, 8, i);
    fn(0, 6, 8, 7);
    fn(0, 7, 8, 8);
    fn(0, 8, 7, 8);
    for (int i = 9; i < 15; ++i) fn(0, i, 14 - i, 8);
    for (int i = 0; i < 8; ++i) fn(1, i, size - 1 - i, 8);
    for (int i = 8; i < 15; ++i) fn(1, i, 8, size - 15 + i);
}

// Visits the 18 modules of each copy of the version information: fn(copy,
// bit, x, y), bit 0 the least significant. REQUIRES: version >= 7.
template <typename Fn>
void ForEachVersionModule(int size, Fn fn) {
    for (int i = 0; i < 18; ++i) {
        int a = size - 11 + i % 3;
        int b = i / 3;
        fn(0, i, b, a);
        fn(1, i, a, b);
    }
}

}  // namespace qr
