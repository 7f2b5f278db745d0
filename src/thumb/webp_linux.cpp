// WebP decoding through libwebp: the first frame (the whole picture of a
// still one), through its demuxer so that animated files decode too.

#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "thumb/codec.h"

namespace thumb {
namespace {

struct DemuxFree {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

}  // namespace

// Only frame 1 is decoded, so an animated file yields its first frame. RefuseSize and maxBytes are
// checked before any pixel buffer is allocated.
Outcome<Image> DecodeWebp(std::string_view data, std::uint64_t maxBytes) {
    const WebPData whole{reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
    // The demuxer reads data in place, so data must stay alive while the frame's bytes are used.
    std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&whole));
    WebPIterator frame{};
    if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &frame)) {
        return std::unexpected(Problem{Failure::kUndecodable, "damaged webp"});
    }
    const WebPData bits = frame.fragment;
    const bool alpha = frame.has_alpha;
    // After the iterator is released, bits still points into data, which lives for the whole call.
    WebPDemuxReleaseIterator(&frame);

    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bits.bytes, bits.size, &features) != VP8_STATUS_OK) {
        return std::unexpected(Problem{Failure::kUndecodable, "damaged webp"});
    }
    if (auto refused = RefuseSize(features.width, features.height)) {
        return std::unexpected(*refused);
    }
    if (WebpDecodeBytes(features.width, features.height) > maxBytes) {
        return std::unexpected(Problem{Failure::kTooLarge, "picture too large"});
    }
    const int w = features.width, h = features.height;
    Image out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
    // Alpha counts if either the frame or the bitstream reports it. Without alpha, pixels decode
    // straight into the RGB image.
    if (!alpha && !features.has_alpha) {
        if (!WebPDecodeRGBInto(bits.bytes, bits.size, out.rgb.data(), out.rgb.size(), w * 3)) {
            return std::unexpected(Problem{Failure::kUndecodable, "damaged webp"});
        }
        return out;
    }
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    if (!WebPDecodeRGBAInto(bits.bytes, bits.size, rgba.data(), rgba.size(), w * 4)) {
        return std::unexpected(Problem{Failure::kUndecodable, "damaged webp"});
    }
    // With alpha, RGBA is decoded into a separate buffer of four bytes per pixel, and OverWhite
    // turns it into the returned image.
    return OverWhite(rgba.data(), w, h, std::size_t(w) * 4);
}

}  // namespace thumb
