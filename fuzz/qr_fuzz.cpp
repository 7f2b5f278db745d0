// The QR encoder over arbitrary text: every text that fits gives a symbol
// whose fixed structure (finders, timing, format and version bits) holds and
// that renders as a PNG image.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qr/qr.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto symbol = qr::Encode(text);
    const bool fits = qr::SegmentBits(qr::Segmentize(text, 40), 40) <= qr::DataCapacityBits(40);
    Check(symbol.has_value() == fits);
    if (!symbol) return 0;

    Check(symbol->version >= 1 && symbol->version <= 40);
    Check(symbol->size == 4 * symbol->version + 17);
    Check(symbol->mask >= 0 && symbol->mask <= 7);
    Check(symbol->modules.size() == static_cast<std::size_t>(symbol->size) * symbol->size);
    Check(qr::CheckStructure(*symbol));
    // The smallest version: the data would not fit the one below.
    if (symbol->version > 1) {
        const int below = symbol->version - 1;
        Check(qr::SegmentBits(qr::Segmentize(text, below), below) > qr::DataCapacityBits(below));
    }
    Check(qr::SegmentBits(qr::Segmentize(text, symbol->version), symbol->version) <=
          qr::DataCapacityBits(symbol->version));

    auto png = qr::RenderPNG(*symbol);
    Check(png.has_value() && png->starts_with("\x89PNG\r\n\x1a\n"));
    return 0;
}
