/*
 * Turns text into a QR symbol at level M. Encode picks the smallest version whose capacity holds
 * the bit length of the segmentation from Segmentize. It writes the segments through BitWriter,
 * adds terminator and pad codewords, and passes the bytes to addErrorCorrection, which splits them
 * into Reed-Solomon blocks and interleaves data and check codewords. For each of the eight masks
 * it draws the function patterns, places the codewords, inverts the masked data modules and keeps
 * the grid with the lowest penalty. The per-version tables and TotalCodewords must agree, since
 * block lengths come from both.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

#include "qr/layout.h"
#include "qr/qr.h"

namespace qr {
namespace {

// Error-correction codewords per block and number of blocks at level M,
// indexed by version (ISO/IEC 18004, table 9).
constexpr std::array<int, 41> kEccPerBlock = {
    0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, 41> kBlocks = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                         9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                         26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

// A character's value is its index here. alphanumericValue returns -1 for anything else, and
// Segmentize uses that to decide whether the alphanumeric states may take a character.
constexpr std::string_view kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

int alphanumericValue(char c) {
    std::size_t p = kAlphanumeric.find(c);
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Width of the character-count field; the widths change at versions 10 and 27.
int countBits(Mode mode, int version) {
    // Example: version 10 falls in band 1, so a numeric count takes 12 bits.
    int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    switch (mode) {
        case Mode::kNumeric:
            return std::array{10, 12, 14}[band];
        case Mode::kAlphanumeric:
            return std::array{9, 11, 13}[band];
        case Mode::kByte:
            return std::array{8, 16, 16}[band];
    }
    return 0;
}

std::size_t payloadBits(Mode mode, std::size_t n) {
    switch (mode) {
        case Mode::kNumeric:
            // Each full group of three digits costs 10 bits, and a leftover of one or two digits
            // costs 4 or 7. For n = 5 that is 10 + 7 = 17.
            return n / 3 * 10 + std::array<std::size_t, 3>{0, 4, 7}[n % 3];
        case Mode::kAlphanumeric:
            // Each pair costs 11 bits and an odd last character 6, so n = 5 gives 22 + 6 = 28.
            return n / 2 * 11 + (n % 2) * 6;
        case Mode::kByte:
            return n * 8;
    }
    return 0;
}

// Stores one bit per vector entry, most significant first, so Size counts bits exactly. Bytes
// packs them eight to a byte, high bit first, and fills the tail of the last byte with zero bits.
class BitWriter {
 public:
    void Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i)
            bits_.push_back(static_cast<std::uint8_t>((value >> i) & 1));
    }
    std::size_t Size() const { return bits_.size(); }
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> out((bits_.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            out[i / 8] |= static_cast<std::uint8_t>(bits_[i] << (7 - i % 8));
        }
        return out;
    }

 private:
    std::vector<std::uint8_t> bits_;
};

// Writes the enum's value as the 4-bit mode indicator, then the character count in the version's
// width, then the payload. The count must fit that width, and Segmentize's splitting keeps it so.
// Numeric text must be all digits and alphanumeric text must lie in kAlphanumeric, which holds for
// the modes Segmentize picks.
void writeSegment(BitWriter& w, const Segment& s, int version) {
    w.Put(static_cast<std::uint32_t>(s.mode), 4);
    w.Put(static_cast<std::uint32_t>(s.text.size()), countBits(s.mode, version));
    const std::string& t = s.text;
    switch (s.mode) {
        case Mode::kNumeric:
            for (std::size_t i = 0; i < t.size(); i += 3) {
                std::size_t n = std::min<std::size_t>(3, t.size() - i);
                std::uint32_t v = 0;
                for (std::size_t k = 0; k < n; ++k)
                    v = v * 10 + static_cast<std::uint32_t>(t[i + k] - '0');
                // Groups of 3, 2 or 1 digits take 10, 7 or 4 bits, matching payloadBits.
                w.Put(v, n == 3 ? 10 : n == 2 ? 7 : 4);
            }
            break;
        case Mode::kAlphanumeric:
            for (std::size_t i = 0; i < t.size(); i += 2) {
                if (i + 1 < t.size()) {
                    // A pair is packed as first * 45 + second. The largest, 44 * 45 + 44 = 2024,
                    // fits in 11 bits.
                    w.Put(static_cast<std::uint32_t>(alphanumericValue(t[i]) * 45 +
                                                     alphanumericValue(t[i + 1])),
                          11);
                } else {
                    w.Put(static_cast<std::uint32_t>(alphanumericValue(t[i])), 6);
                }
            }
            break;
        case Mode::kByte:
            for (char c : t) w.Put(static_cast<unsigned char>(c), 8);
            break;
    }
}

// Reed-Solomon over GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t gfMultiply(std::uint8_t a, std::uint8_t b) {
    int r = 0;
    for (int i = 7; i >= 0; --i) {
        // Shifting r left multiplies it by x. If bit 7 was set, the product reaches bit 8, and
        // XORing 0x11D clears that bit and reduces by the field polynomial. Then a is added when
        // the current bit of b, taken from the top down, is set.
        r = (r << 1) ^ ((r >> 7) * 0x11D);
        r ^= ((b >> i) & 1) * a;
    }
    return static_cast<std::uint8_t>(r);
}

// Coefficients of the generator (x - a^0)(x - a^1)...(x - a^(degree-1)),
// highest power first with its leading 1 left out.
std::vector<std::uint8_t> rsGenerator(int degree) {
    // g starts as the polynomial 1, and each pass multiplies it by (x + root), which equals (x -
    // root) in characteristic 2. Example, degree 1: [1] times x + 1 stays [1], meaning x + 1.
    std::vector<std::uint8_t> g(static_cast<std::size_t>(degree), 0);
    g.back() = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (std::size_t j = 0; j < g.size(); ++j) {
            g[j] = gfMultiply(g[j], root);
            if (j + 1 < g.size()) g[j] ^= g[j + 1];
        }
        // root steps through a^0, a^1, ... with a = 2.
        root = gfMultiply(root, 0x02);
    }
    return g;
}

std::vector<std::uint8_t> rsRemainder(const std::vector<std::uint8_t>& data,
                                      const std::vector<std::uint8_t>& generator) {
    // Long division of data times x^degree by the generator. r is the running remainder; each data
    // byte XOR r's leading term gives the factor. r shifts one place, and factor times the
    // generator is subtracted (XORed). The result has generator.size() bytes.
    std::vector<std::uint8_t> r(generator.size(), 0);
    for (std::uint8_t b : data) {
        std::uint8_t factor = b ^ r[0];
        r.erase(r.begin());
        r.push_back(0);
        for (std::size_t i = 0; i < r.size(); ++i) r[i] ^= gfMultiply(generator[i], factor);
    }
    return r;
}

// Splits the data codewords into the version's blocks, appends each block's
// error correction and interleaves them in the order they are placed.
std::vector<std::uint8_t> addErrorCorrection(const std::vector<std::uint8_t>& data, int version) {
    const int blocks = kBlocks[static_cast<std::size_t>(version)];
    const int ecc = kEccPerBlock[static_cast<std::size_t>(version)];
    const int total = TotalCodewords(version);
    // The last total % blocks blocks take one more data codeword than the others. Example, version
    // 10: 346 codewords, 5 blocks and 26 ecc give shortBlocks = 4 and shortData = 43. That makes
    // four blocks of 43 and one of 44, so data must hold exactly 216 codewords, as Encode's
    // padding provides.
    const int shortBlocks = blocks - total % blocks;
    const int shortData = total / blocks - ecc;
    const std::vector<std::uint8_t> generator = rsGenerator(ecc);

    std::vector<std::vector<std::uint8_t>> dataBlocks, eccBlocks;
    std::size_t k = 0;
    for (int i = 0; i < blocks; ++i) {
        std::size_t len = static_cast<std::size_t>(shortData + (i < shortBlocks ? 0 : 1));
        dataBlocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(k),
                                data.begin() + static_cast<std::ptrdiff_t>(k + len));
        k += len;
        eccBlocks.push_back(rsRemainder(dataBlocks.back(), generator));
    }
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    // i runs up to shortData inclusive so the long blocks' extra codeword is taken last; the short
    // blocks skip that column.
    for (int i = 0; i <= shortData; ++i) {
        for (const auto& b : dataBlocks) {
            if (static_cast<std::size_t>(i) < b.size())
                out.push_back(b[static_cast<std::size_t>(i)]);
        }
    }
    for (int i = 0; i < ecc; ++i) {
        for (const auto& b : eccBlocks) out.push_back(b[static_cast<std::size_t>(i)]);
    }
    return out;
}

// x is the column and y the row. A true result inverts that data module.
bool maskBit(int mask, int x, int y) {
    switch (mask) {
        case 0:
            return (x + y) % 2 == 0;
        case 1:
            return y % 2 == 0;
        case 2:
            return x % 3 == 0;
        case 3:
            return (x + y) % 3 == 0;
        case 4:
            return (x / 3 + y / 2) % 2 == 0;
        case 5:
            return x * y % 2 + x * y % 3 == 0;
        case 6:
            return (x * y % 2 + x * y % 3) % 2 == 0;
        default:
            return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// Places the codewords in the two-module-wide columns, zig-zagging up and
// down from the bottom-right corner and skipping the vertical timing
// pattern. Modules left over are the remainder bits and stay light.
void placeCodewords(const std::vector<std::uint8_t>& codewords, int size,
                    std::vector<std::uint8_t>& modules,
                    const std::vector<std::uint8_t>& isFunction) {
    const std::size_t totalBits = codewords.size() * 8;
    std::size_t i = 0;
    for (int right = size - 1; right >= 1; right -= 2) {
        // Column 6 holds the vertical timing pattern. Moving right to 5 shifts every later column
        // pair left by one.
        if (right == 6) right = 5;
        // size is odd, so the first pair (right = size - 1) runs upward and the pairs alternate
        // after it. The same parity test keeps them alternating after the shift at column 6.
        const bool upward = ((right + 1) & 2) == 0;
        for (int v = 0; v < size; ++v) {
            int y = upward ? size - 1 - v : v;
            for (int x = right; x >= right - 1; --x) {
                std::size_t idx = static_cast<std::size_t>(y) * size + x;
                if (isFunction[idx]) continue;
                // Codeword bits go in most significant first. Free modules reached after the last
                // bit keep the light value DrawFunctionPatterns gave them.
                if (i < totalBits) modules[idx] = (codewords[i / 8] >> (7 - i % 8)) & 1;
                ++i;
            }
        }
    }
}

// The four penalty rules of the standard over the finished symbol.
long penalty(const std::vector<std::uint8_t>& m, int size) {
    auto at = [&](int x, int y) { return m[static_cast<std::size_t>(y) * size + x]; };
    long score = 0;

    // Rule 1 (runs of five or more of one colour) and rule 3 (1:1:3:1:1
    // finder-like patterns with four light modules on one side; the light
    // quiet zone counts) per row and per column.
    for (int pass = 0; pass < 2; ++pass) {
        for (int a = 0; a < size; ++a) {
            auto get = [&](int b) -> int {
                // Positions outside the grid read as light, so runs and patterns at the edge are
                // judged against the quiet zone.
                if (b < 0 || b >= size) return 0;
                return pass == 0 ? at(b, a) : at(a, b);
            };
            int run = 1;
            // b runs to size so the final run is scored as well. A run of 7 adds 3 + 2 = 5.
            for (int b = 1; b <= size; ++b) {
                if (b < size && get(b) == get(b - 1)) {
                    ++run;
                    continue;
                }
                if (run >= 5) score += 3 + (run - 5);
                run = 1;
            }
            static constexpr int kCore[7] = {1, 0, 1, 1, 1, 0, 1};
            for (int b = 0; b + 7 <= size; ++b) {
                bool core = true;
                for (int k = 0; k < 7 && core; ++k) core = get(b + k) == kCore[k];
                if (!core) continue;
                bool before = true, after = true;
                for (int k = 1; k <= 4; ++k) {
                    before = before && get(b - k) == 0;
                    after = after && get(b + 6 + k) == 0;
                }
                // Each side with four light modules scores 40 on its own, so a core with light on
                // both sides adds 80.
                score += (before ? 40 : 0) + (after ? 40 : 0);
            }
        }
    }

    // Rule 2: each 2x2 block of one colour.
    for (int y = 0; y + 1 < size; ++y) {
        for (int x = 0; x + 1 < size; ++x) {
            int c = at(x, y);
            // Overlapping blocks each count, so a 3x3 square of one colour scores 4 * 3 = 12.
            if (c == at(x + 1, y) && c == at(x, y + 1) && c == at(x + 1, y + 1)) score += 3;
        }
    }

    // Rule 4: 10 points for each full 5% the dark share is away from 50%.
    long dark = 0;
    for (std::uint8_t v : m) dark += v;
    long total = static_cast<long>(size) * size;
    // |dark * 20 - total * 10| / total equals the distance of the dark percentage from 50 divided
    // by 5, cut to whole steps. Example: size 21 gives 441 modules; with 250 dark, 590 / 441 = 1,
    // which adds 10.
    score += std::labs(dark * 20 - total * 10) / total * 10;
    return score;
}

}  // namespace

// Dynamic program over the characters. cost[i][s] is the fewest bits for the first i characters
// ending in state s, and from records how that state was reached. The cheapest path is walked back
// into segments, which are then cut to fit their count fields.
std::vector<Segment> Segmentize(std::string_view text, int version) {
    // Shortest path over (mode, characters of the current segment modulo the
    // group size): the bit cost of a character depends only on that state, so
    // the result is exact for segments within the count field's range.
    enum State { kN0, kN1, kN2, kA0, kA1, kB, kStates };
    const auto modeOf = [](int s) {
        return s <= kN2 ? Mode::kNumeric : s <= kA1 ? Mode::kAlphanumeric : Mode::kByte;
    };
    const std::size_t n = text.size();
    if (n == 0) return {};
    constexpr long kInf = std::numeric_limits<long>::max() / 4;
    std::vector<std::array<long, kStates>> cost(n + 1);
    struct Step {
        int state = -1;      // the state of the previous character
        bool fresh = false;  // this character starts a new segment
    };
    std::vector<std::array<Step, kStates>> from(n + 1);
    for (auto& c : cost) c.fill(kInf);
    const long headers[3] = {4 + countBits(Mode::kNumeric, version),
                             4 + countBits(Mode::kAlphanumeric, version),
                             4 + countBits(Mode::kByte, version)};

    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        // (state reached, bits added, state it continues, or -1 for a new segment)
        auto relax = [&](int to, long add, int prevState) {
            // The first character can only start a segment.
            if (i == 0 && prevState >= 0) return;
            if (prevState >= 0) {
                long v = cost[i][static_cast<std::size_t>(prevState)];
                if (v < kInf && v + add < cost[i + 1][static_cast<std::size_t>(to)]) {
                    cost[i + 1][static_cast<std::size_t>(to)] = v + add;
                    from[i + 1][static_cast<std::size_t>(to)] = {prevState, false};
                }
                return;
            }
            // A new segment may follow any state, so it extends the cheapest one at position i. At
            // i == 0 its base cost is 0.
            long best = i == 0 ? 0 : kInf;
            int bestFrom = -1;
            for (int s = 0; s < kStates && i > 0; ++s) {
                if (cost[i][static_cast<std::size_t>(s)] < best) {
                    best = cost[i][static_cast<std::size_t>(s)];
                    bestFrom = s;
                }
            }
            if (best >= kInf) return;
            if (best + add < cost[i + 1][static_cast<std::size_t>(to)]) {
                cost[i + 1][static_cast<std::size_t>(to)] = best + add;
                from[i + 1][static_cast<std::size_t>(to)] = {bestFrom, true};
            }
        };
        if (isDigit(c)) {
            // A digit that starts a segment costs the header plus 4 bits; later digits add 3, 3,
            // then 4 again, so a group of three totals 10. Example, version 1: "123" costs 14 + 4
            // + 3 + 3 = 24, the same as SegmentBits gives.
            relax(kN1, headers[0] + 4, -1);
            relax(kN1, 4, kN0);
            relax(kN2, 3, kN1);
            relax(kN0, 3, kN2);
        }
        if (alphanumericValue(c) >= 0) {
            // The first character of a pair costs 6 bits and the second 5 more, so a pair totals
            // 11.
            relax(kA1, headers[1] + 6, -1);
            relax(kA1, 6, kA0);
            relax(kA0, 5, kA1);
        }
        // Byte mode accepts every character, so each position gets a finite cost in state kB.
        relax(kB, headers[2] + 8, -1);
        relax(kB, 8, kB);
    }

    // Walk back from the cheapest final state.
    std::vector<Step> path(n + 1);
    int s = 0;
    for (int k = 1; k < kStates; ++k) {
        if (cost[n][static_cast<std::size_t>(k)] < cost[n][static_cast<std::size_t>(s)]) s = k;
    }
    // path[1] is always fresh, because the first character can only start a segment. So
    // segments.back() below always exists.
    for (std::size_t i = n; i >= 1; --i) {
        path[i] = {s, from[i][static_cast<std::size_t>(s)].fresh};
        s = from[i][static_cast<std::size_t>(s)].state;
    }
    std::vector<Segment> segments;
    for (std::size_t i = 1; i <= n; ++i) {
        if (path[i].fresh) segments.push_back({modeOf(path[i].state), {}});
        segments.back().text.push_back(text[i - 1]);
    }

    // Keep every segment within its count field's range.
    std::vector<Segment> out;
    for (auto& seg : segments) {
        // Example: byte mode at versions 1 to 9 has an 8-bit count, so a longer byte segment is
        // cut into pieces of at most 255.
        const std::size_t limit = (std::size_t{1} << countBits(seg.mode, version)) - 1;
        for (std::size_t p = 0; p < seg.text.size(); p += limit) {
            out.push_back({seg.mode, seg.text.substr(p, limit)});
        }
    }
    return out;
}

std::size_t SegmentBits(const std::vector<Segment>& segments, int version) {
    std::size_t bits = 0;
    for (const auto& s : segments) {
        // The 4-bit mode indicator plus the count field plus the payload.
        bits += 4 + static_cast<std::size_t>(countBits(s.mode, version)) +
                payloadBits(s.mode, s.text.size());
    }
    return bits;
}

std::size_t DataCapacityBits(int version) {
    const std::size_t idx = static_cast<std::size_t>(version);
    // Example, version 1: 26 codewords less 10 of error correction leaves 16, which is 128 bits.
    return static_cast<std::size_t>(TotalCodewords(version) - kEccPerBlock[idx] * kBlocks[idx]) * 8;
}

base::Result<Symbol> Encode(std::string_view text) {
    int version = 0;
    std::vector<Segment> segments;
    for (int v = 1; v <= 40; ++v) {
        // The segmentation only changes where the count widths do.
        if (v == 1 || v == 10 || v == 27) segments = Segmentize(text, v);
        if (SegmentBits(segments, v) <= DataCapacityBits(v)) {
            version = v;
            break;
        }
    }
    // Empty text gives no segments and 0 bits, so it fits version 1 and reaches this point with
    // version 1.
    if (version == 0) return base::Fail("text too long for a qr code");

    BitWriter w;
    for (const auto& s : segments) writeSegment(w, s, version);
    const std::size_t capacity = DataCapacityBits(version);
    // The terminator is up to four zero bits, fewer when less room is left. The next line then
    // adds zero bits up to a byte boundary.
    w.Put(0, static_cast<int>(std::min<std::size_t>(4, capacity - w.Size())));  // terminator
    w.Put(0, static_cast<int>((8 - w.Size() % 8) % 8));
    // XORing with 0xEC ^ 0x11 toggles pad between 0xEC and 0x11. Capacity is a multiple of 8, so
    // filling stops exactly there.
    for (std::uint32_t pad = 0xEC; w.Size() < capacity; pad ^= 0xEC ^ 0x11) w.Put(pad, 8);
    const std::vector<std::uint8_t> codewords = addErrorCorrection(w.Bytes(), version);

    Symbol best;
    long bestPenalty = std::numeric_limits<long>::max();
    // The format information depends on the mask, so the function patterns are drawn afresh for
    // each mask.
    for (int mask = 0; mask < 8; ++mask) {
        Symbol s;
        s.version = version;
        s.size = version * 4 + 17;
        s.mask = mask;
        std::vector<std::uint8_t> isFunction;
        DrawFunctionPatterns(version, mask, s.modules, isFunction);
        placeCodewords(codewords, s.size, s.modules, isFunction);
        for (int y = 0; y < s.size; ++y) {
            for (int x = 0; x < s.size; ++x) {
                std::size_t i = static_cast<std::size_t>(y) * s.size + x;
                if (!isFunction[i] && maskBit(mask, x, y)) s.modules[i] ^= 1;
            }
        }
        long p = penalty(s.modules, s.size);
        // Strict < keeps the lower mask on a tie.
        if (p < bestPenalty) {
            bestPenalty = p;
            best = std::move(s);
        }
    }
    return best;
}

}  // namespace qr
