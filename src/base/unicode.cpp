/*
 * Answers two Unicode property questions by binary search over generated tables, which
 * std::upper_bound needs sorted by first code point.
 */
#include "base/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace base {
namespace {

struct LowerRun {
    char32_t first;
    char32_t last;
    uint8_t step;
    int32_t delta;
};

struct SpaceRange {
    char32_t first;
    char32_t last;
};

#include "base/unicode_tables.inc"

}  // namespace

char32_t SimpleLower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    // Takes the last run starting at or before cp; inside it only code points a whole number of
    // steps from its first map, so a run from 0x100 with step 2 and delta 1 maps 0x100 to 0x101
    // but leaves 0x101 as it is.
    auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                               [](char32_t c, const LowerRun& r) { return c < r.first; });
    if (it == std::begin(kLowerRuns)) return cp;
    const LowerRun& r = *(it - 1);
    if (cp > r.last || (cp - r.first) % r.step != 0) return cp;
    return static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta);
}

bool IsSpace(char32_t cp) {
    auto it = std::upper_bound(std::begin(kWhiteSpace), std::end(kWhiteSpace), cp,
                               [](char32_t c, const SpaceRange& r) { return c < r.first; });
    return it != std::begin(kWhiteSpace) && cp <= (it - 1)->last;
}

}  // namespace base
