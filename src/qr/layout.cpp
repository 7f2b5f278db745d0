#include "qr/layout.h"

#include <algorithm>
#include <cstdlib>

namespace qr {
namespace {

// The check bits of `value`: the remainder of `value` times x^degree divided
// by the BCH generator polynomial of that degree.
std::uint32_t bchRemainder(std::uint32_t value, std::uint32_t generator, int degree) {
    std::uint32_t r = value << degree;
    for (int bit = 31; bit >= degree; --bit) {
        if (r & (1u << bit)) r ^= generator << (bit - degree);
    }
    return r;
}

}  // namespace

std::uint32_t FormatBits(int mask) {
    std::uint32_t data = static_cast<std::uint32_t>(kLevelMBits << 3 | mask);
    return ((data << 10) | bchRemainder(data, 0x537, 10)) ^ 0x5412;
}

std::uint32_t VersionBits(int version) {
    std::uint32_t data = static_cast<std::uint32_t>(version);
    return (data << 12) | bchRemainder(data, 0x1F25, 12);
}

std::vector<int> AlignmentPositions(int version) {
    if (version == 1) return {};
    int count = version / 7 + 2;
    int size = version * 4 + 17;
    // The patterns are spread evenly between column 6 and size - 7, with an
    // even step; version 32 is the one exception in the standard's table.
    int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> positions(static_cast<std::size_t>(count));
    positions[0] = 6;
    int pos = size - 7;
    for (int i = count - 1; i >= 1; --i, pos -= step) positions[static_cast<std::size_t>(i)] = pos;
    return positions;
}

int TotalCodewords(int version) {
    // All modules less the function patterns and the format and version areas.
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) {
        int n = version / 7 + 2;
        modules -= (25 * n - 10) * n - 55;
        if (version >= 7) modules -= 36;
    }
    return modules / 8;
}

void DrawFunctionPatterns(int version, int mask, std::vector<std::uint8_t>& modules,
                          std::vector<std::uint8_t>& isFunction) {
    const int size = version * 4 + 17;
    modules.assign(static_cast<std::size_t>(size) * size, 0);
    isFunction.assign(modules.size(), 0);
    auto set = [&](int x, int y, bool dark) {
        std::size_t i = static_cast<std::size_t>(y) * size + x;
        modules[i] = dark ? 1 : 0;
        isFunction[i] = 1;
    };

    for (int i = 0; i < size; ++i) {
        set(6, i, i % 2 == 0);
        set(i, 6, i % 2 == 0);
    }

    // Finder patterns with their light separators.
    const int finders[3][2] = {{3, 3}, {size - 4, 3}, {3, size - 4}};
    for (const auto& f : finders) {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                int x = f[0] + dx, y = f[1] + dy;
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                int d = std::max(std::abs(dx), std::abs(dy));
                set(x, y, d != 2 && d != 4);
            }
        }
    }

    std::vector<int> align = AlignmentPositions(version);
    const std::size_t n = align.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // The three corners taken by the finder patterns get none.
            if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    set(align[i] + dx, align[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
                }
            }
        }
    }

    std::uint32_t format = FormatBits(mask);
    ForEachFormatModule(size, [&](int, int bit, int x, int y) { set(x, y, (format >> bit) & 1); });
    set(8, size - 8, true);  // the dark module

    if (version >= 7) {
        std::uint32_t bits = VersionBits(version);
        ForEachVersionModule(size,
                             [&](int, int bit, int x, int y) { set(x, y, (bits >> bit) & 1); });
    }
}

}  // namespace qr
