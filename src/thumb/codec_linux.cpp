// JPEG decoding through libjpeg-turbo, which can shrink by 1/2, 1/4 or 1/8
// while it decodes: for a 4000x3000 photo and a 256-pixel thumbnail that is
// about a sixth of the work of a full decode.

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "thumb/codec.h"

namespace thumb {
namespace {

struct TjDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// The smallest scaling factor, down to 1/8, that keeps the long edge at
// least `minLongEdge` (or the whole picture when it is smaller than that).
tjscalingfactor chooseScale(int width, int height, int minLongEdge) {
    const bool wide = width >= height;
    const int longEdge = wide ? width : height;
    const int need = std::min(longEdge, minLongEdge);
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    int bestEdge = longEdge;
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom || f.num * 8 < f.denom) continue;
        const int edge = TJSCALED(longEdge, f);
        if (edge >= need && edge < bestEdge) best = f, bestEdge = edge;
    }
    return best;
}

}  // namespace

Outcome<Image> DecodeJpeg(std::string_view data, int minLongEdge) {
    std::unique_ptr<void, TjDestroy> tj(tjInitDecompress());
    if (!tj) return std::unexpected(Problem{Failure::kInternal, "jpeg decoder unavailable"});
    auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const auto length = static_cast<unsigned long>(data.size());
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytes, length, &w, &h, &subsampling, &colorspace) != 0) {
        return std::unexpected(Problem{Failure::kUndecodable, "unreadable jpeg header"});
    }
    if (auto refused = RefuseSize(w, h)) return std::unexpected(*refused);
    const tjscalingfactor f = chooseScale(w, h, minLongEdge);
    Image out{TJSCALED(w, f), TJSCALED(h, f), {}};
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    if (tjDecompress2(tj.get(), bytes, length, out.rgb.data(), out.width, 0, out.height, TJPF_RGB,
                      0) != 0 &&
        tjGetErrorCode(tj.get()) != TJERR_WARNING) {
        // A warning (a cut-off file, say) still leaves a usable picture.
        return std::unexpected(Problem{Failure::kUndecodable, "damaged jpeg"});
    }
    return out;
}

}  // namespace thumb
