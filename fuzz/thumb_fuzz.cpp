// The thumbnail decoders (the platform's JPEG codec, the portable PNG, GIF
// and BMP decoder with its structure checks), the cost figures taken from
// headers, and the EXIF and marker readers.
//
// Input: one byte that picks the thumbnail size, then the picture file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "thumb/codec.h"
#include "thumb/jpeg_header.h"
#include "thumb/thumbnail.h"

namespace {

// Small enough that a run stays within libFuzzer's memory limit, large
// enough for every picture a short input can really hold.
constexpr std::uint64_t kBudget = 64ull << 20;

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int thumbSize = 1 + data[0] * 4;  // 1 to 1021
    std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);

    const int orientation = thumb::ExifOrientation(file);
    Check(orientation >= 1 && orientation <= 8);
    if (auto frame = thumb::ReadJpegFrame(file)) {
        Check(frame->width >= 0 && frame->height >= 0);
        auto dims = thumb::JpegDimensions(file);
        Check(dims && dims->first == frame->width && dims->second == frame->height);
    }
    const auto scans = thumb::JpegScans(file, thumb::kMaxJpegScans);
    Check(scans.scans >= 0 && scans.scans <= thumb::kMaxJpegScans + 1);

    auto cost = thumb::MakeBytes(file, thumbSize);
    auto made = thumb::Make(file, thumbSize, kBudget);
    if (made) {
        // Only what was counted and allowed is ever made.
        Check(cost && *cost <= kBudget);
        Check(made->starts_with("\xFF\xD8") && made->ends_with("\xFF\xD9"));
    } else {
        Check(!made.error().message.empty());
    }
    if (!cost) Check(!made);
    return 0;
}
