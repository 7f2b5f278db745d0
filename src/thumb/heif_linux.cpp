// HEIF and AVIF decoding through libheif. Its limits on what a file may
// announce (image size, boxes, items) stay as the library sets them; the
// picture's size is checked against ours before a pixel is decoded. The
// transformations the container asks for (rotation, mirroring, cropping) are
// applied by the library, as its decoding options do by default.

#include <libheif/heif.h>

#include <memory>

#include "thumb/codec.h"

namespace thumb {
namespace {

struct HeifFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
template <typename T>
using Heif = std::unique_ptr<T, HeifFree>;

std::unexpected<Problem> failed(const heif_error& e) {
    if (e.code == heif_error_Unsupported_feature && e.subcode == heif_suberror_Unsupported_codec) {
        return std::unexpected(Problem{Failure::kUndecodable, "no decoder for this heif codec"});
    }
    const Failure f =
        e.code == heif_error_Memory_allocation_error ? Failure::kTooLarge : Failure::kUndecodable;
    return std::unexpected(Problem{f, std::string("heif: ") + (e.message ? e.message : "")});
}

constexpr int kMaxHeifSide = 8192;

}  // namespace

Outcome<Image> DecodeHeif(std::string_view data, std::uint64_t maxBytes) {
    Heif<heif_context> ctx(heif_context_alloc());
    if (!ctx) return std::unexpected(Problem{Failure::kInternal, "heif: no context"});
    // The thumbnailer makes one thumbnail per core at most: the tiles of a
    // grid decode one after another on this thread.
    heif_context_set_max_decoding_threads(ctx.get(), 0);
    // A grid's canvas is sized by its own descriptor, not by the size checked
    // below: no side may pass what a picture of kMaxPixels needs (an 8192 x
    // 8192 square; a longer panorama is refused).
    heif_context_set_maximum_image_size_limit(ctx.get(), kMaxHeifSide + 1);
    heif_error e =
        heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr);
    if (e.code != heif_error_Ok) return failed(e);
    heif_image_handle* raw = nullptr;
    e = heif_context_get_primary_image_handle(ctx.get(), &raw);
    Heif<heif_image_handle> handle(raw);
    if (e.code != heif_error_Ok) return failed(e);

    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    if (auto refused = RefuseSize(w, h)) return std::unexpected(*refused);
    // More than 8 bits a sample: the codec's planes take twice the room.
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const std::uint64_t wide = bits > 8 ? std::uint64_t(w) * h * 6 : 0;
    if (HeifDecodeBytes(w, h) + wide > maxBytes) {
        return std::unexpected(Problem{Failure::kTooLarge, "picture too large"});
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    Heif<heif_decoding_options> options(heif_decoding_options_alloc());
    heif_image* decoded = nullptr;
    e = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get());
    Heif<heif_image> image(decoded);
    if (e.code != heif_error_Ok) return failed(e);
    const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* pixels =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels || iw <= 0 || ih <= 0 || iw > w || ih > h || stride < iw * (alpha ? 4 : 3)) {
        return std::unexpected(Problem{Failure::kUndecodable, "heif: unexpected picture"});
    }
    if (alpha) return OverWhite(pixels, iw, ih, static_cast<std::size_t>(stride));
    Image out{iw, ih, std::vector<std::uint8_t>(std::size_t(iw) * ih * 3)};
    for (int y = 0; y < ih; ++y) {
        std::copy_n(pixels + std::size_t(stride) * y, std::size_t(iw) * 3,
                    out.rgb.begin() + std::ptrdiff_t(iw) * 3 * y);
    }
    return out;
}

}  // namespace thumb
