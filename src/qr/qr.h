#pragma once

// QR code symbols (ISO/IEC 18004, model 2) at error-correction level M, and
// their rendering as a two-colour PNG image.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qr {

// One encoded symbol: a square grid of size x size modules, row by row.
struct Symbol {
    int version = 0;                    // 1..40
    int size = 0;                       // 4 * version + 17
    int mask = 0;                       // 0..7, the mask pattern applied to the data modules
    std::vector<std::uint8_t> modules;  // size * size entries, 1 = dark

    bool Dark(int x, int y) const { return modules[static_cast<std::size_t>(y) * size + x] != 0; }
};

// The segment modes used for the data, with their mode indicators.
enum class Mode { kNumeric = 1, kAlphanumeric = 2, kByte = 4 };

struct Segment {
    Mode mode;
    std::string text;  // the characters (bytes) this segment carries
};

// Encodes `text` (taken as UTF-8 bytes) at level M in the smallest version
// that holds it, split into numeric, alphanumeric and byte segments so that the
// data is as short as possible, with the mask of the lowest penalty score (the
// lower mask number on a tie). Fails when the text does not fit version 40.
base::Result<Symbol> Encode(std::string_view text);

// The segmentation Encode chooses for `text` at `version`: the shortest bit
// stream over the three modes for that version's character-count widths.
std::vector<Segment> Segmentize(std::string_view text, int version);

// The number of data bits the segments take at `version` (headers included).
std::size_t SegmentBits(const std::vector<Segment>& segments, int version);

// The number of data bits a symbol of `version` holds at level M.
std::size_t DataCapacityBits(int version);

// A PNG image of `pixels` x `pixels` (palette white then black, 1 bit per
// pixel) of the symbol surrounded by a light quiet zone of `quietZone`
// modules. With N = size + 2 * quietZone, pixel (x, y) shows the module at
// column floor(x * N / pixels) and row floor(y * N / pixels).
// Fails only when the compressor fails (out of memory).
// REQUIRES: pixels >= 1, quietZone >= 0.
base::Result<std::string> RenderPNG(const Symbol& symbol, int pixels = 256, int quietZone = 4);

// Checks the symbol's fixed structure without decoding it: size against
// version, the three finder patterns with their separators, both timing
// patterns, the dark module, both copies of the format information (a valid
// code word naming level M and the symbol's mask) and, from version 7, both
// copies of the version information.
bool CheckStructure(const Symbol& symbol);

}  // namespace qr
