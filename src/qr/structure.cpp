/*
 * Checks that a symbol's fixed parts are intact. It first checks the header fields against each
 * other. It then checks the finder patterns and separators at three corners, both timing lines and
 * the dark module. Last come both format copies and, from version 7, both version copies,
 * collected through the layout helpers. polyMod does the GF(2) division that formatValid and
 * versionValid use to accept a BCH codeword before they compare its fields; data modules are not
 * examined.
 */
#include <algorithm>
#include <cstdlib>

#include "qr/layout.h"
#include "qr/qr.h"

namespace qr {
namespace {

// The remainder of `word` divided by `generator` as polynomials over GF(2);
// zero for every word of the BCH code that `generator` spans.
std::uint32_t polyMod(std::uint32_t word, std::uint32_t generator) {
    // The generator's degree is the position of its highest set bit: 10 for 0x537, 12 for 0x1F25.
    int degree = 31;
    while (!(generator >> degree)) --degree;
    for (int bit = 31; bit >= degree; --bit) {
        if (word & (1u << bit)) word ^= generator << (bit - degree);
    }
    return word;
}

bool formatValid(std::uint32_t word, int mask) {
    // Removes the fixed format mask; the level then sits in the top two bits and the mask number
    // in bits 10 to 12.
    word ^= 0x5412;
    return polyMod(word, 0x537) == 0 && static_cast<int>(word >> 13) == kLevelMBits &&
           static_cast<int>((word >> 10) & 7) == mask;
}

bool versionValid(std::uint32_t word, int version) {
    // Six version bits sit above the twelve check bits.
    return polyMod(word, 0x1F25) == 0 && static_cast<int>(word >> 12) == version;
}

}  // namespace

bool CheckStructure(const Symbol& s) {
    if (s.version < 1 || s.version > 40 || s.size != s.version * 4 + 17 || s.mask < 0 ||
        s.mask > 7 || s.modules.size() != static_cast<std::size_t>(s.size) * s.size) {
        return false;
    }
    const int size = s.size;

    // Finder patterns and their separators, as far as they lie in the symbol.
    const int finders[3][2] = {{3, 3}, {size - 4, 3}, {3, size - 4}};
    for (const auto& f : finders) {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                int x = f[0] + dx, y = f[1] + dy;
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                // The Chebyshev distance from the centre: 0, 1 and 3 are the dark core and ring, 2
                // the light ring and 4 the separator. Cells outside the symbol are skipped because
                // the separators run off its edges.
                int d = std::max(std::abs(dx), std::abs(dy));
                if (s.Dark(x, y) != (d != 2 && d != 4)) return false;
            }
        }
    }

    // Timing patterns between the finders.
    for (int i = 8; i < size - 8; ++i) {
        // Timing modules are dark at even indices, in row 6 and in column 6.
        if (s.Dark(i, 6) != (i % 2 == 0) || s.Dark(6, i) != (i % 2 == 0)) return false;
    }
    if (!s.Dark(8, size - 8)) return false;

    std::uint32_t format[2] = {0, 0};
    // Each copy collects its own bits, and both copies must be valid.
    ForEachFormatModule(size, [&](int copy, int bit, int x, int y) {
        if (s.Dark(x, y)) format[copy] |= 1u << bit;
    });
    if (!formatValid(format[0], s.mask) || !formatValid(format[1], s.mask)) return false;

    if (s.version >= 7) {
        std::uint32_t version[2] = {0, 0};
        ForEachVersionModule(size, [&](int copy, int bit, int x, int y) {
            if (s.Dark(x, y)) version[copy] |= 1u << bit;
        });
        if (!versionValid(version[0], s.version) || !versionValid(version[1], s.version)) {
            return false;
        }
    }
    return true;
}

}  // namespace qr
