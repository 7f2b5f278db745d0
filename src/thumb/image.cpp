/*
 * Works on packed 8-bit RGB pictures: it lays RGBA over white, computes a size that fits a square,
 * scales by area averaging and moves pixels upright for an EXIF orientation. Resize builds one
 * Span table per axis with spans, applies the column table into a float buffer of output width by
 * source height, then applies the row table into bytes. The functions share no state, and each
 * expects its input's rgb to hold width × height × 3 bytes.
 */
#include "thumb/image.h"

#include <algorithm>
#include <cmath>

namespace thumb {
namespace {

// The source pixels one output pixel covers along an axis, with weights that
// add up to 1.
struct Span {
    int first = 0;
    std::vector<float> weights;
};

// Output pixel o covers source interval [o·scale, (o+1)·scale). Each source pixel's weight is the
// part of it inside that interval, divided by scale. For from=3, to=2 (scale 1.5), output 0 gets
// weights 2/3 and 1/3 on pixels 0 and 1, and output 1 gets 1/3 and 2/3 on pixels 1 and 2.
std::vector<Span> spans(int from, int to) {
    const double scale = static_cast<double>(from) / to;
    std::vector<Span> out(static_cast<std::size_t>(to));
    for (int o = 0; o < to; ++o) {
        const double start = o * scale, end = (o + 1) * scale;
        Span& s = out[static_cast<std::size_t>(o)];
        s.first = static_cast<int>(start);
        // Clamping to from-1 keeps the last span inside the source when (o+1)·scale rounds just
        // past from.
        const int last = std::min(from - 1, static_cast<int>(std::ceil(end)) - 1);
        for (int i = s.first; i <= last; ++i) {
            const double covered = std::min<double>(end, i + 1) - std::max<double>(start, i);
            // If an overlap comes out negative, it is clamped to zero weight and not dropped, so
            // the weights stay in step with consecutive pixels from first.
            s.weights.push_back(static_cast<float>(std::max(0.0, covered) / scale));
        }
    }
    return out;
}

}  // namespace

Image OverWhite(const std::uint8_t* rgba, int width, int height, std::size_t stride) {
    constexpr unsigned kBackground = 255;
    Image out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    std::uint8_t* o = out.rgb.data();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = rgba + stride * y;
        for (int x = 0; x < width; ++x, in += 4, o += 3) {
            const unsigned a = in[3];
            for (int c = 0; c < 3; ++c) {
                // This blends with rounding: a=255 gives the sample exactly, and a=0 gives 255.
                // With a=128 and sample 0, (255·127 + 127)/255 = 127.
                o[c] = static_cast<std::uint8_t>((in[c] * a + kBackground * (255 - a) + 127) / 255);
            }
        }
    }
    return out;
}

std::pair<int, int> FitWithin(int width, int height, int limit) {
    // Pictures already inside the square come back unchanged, so nothing is enlarged.
    if (width <= limit && height <= limit) return {width, height};
    if (width >= height) {
        // The longer side becomes limit, and a square takes this branch. For 4000x3000 with limit
        // 256, the height is round(3000·256/4000) = 192. For 10000x3 with limit 100, it rounds to
        // 0 and is raised to 1.
        int h = static_cast<int>(std::lround(static_cast<double>(height) * limit / width));
        return {limit, std::max(1, h)};
    }
    int w = static_cast<int>(std::lround(static_cast<double>(width) * limit / height));
    return {std::max(1, w), limit};
}

Image Resize(const Image& src, int width, int height) {
    // At the same size, the result is a plain copy and no weights are computed.
    if (width == src.width && height == src.height) return src;
    const auto cols = spans(src.width, width);
    const auto rows = spans(src.height, height);
    const auto W = static_cast<std::size_t>(width);

    // Columns first, into floats; then rows, rounded back to bytes.
    std::vector<float> mid(W * 3 * static_cast<std::size_t>(src.height));
    for (int y = 0; y < src.height; ++y) {
        const std::uint8_t* in = src.rgb.data() + static_cast<std::size_t>(y) * src.width * 3;
        float* out = mid.data() + static_cast<std::size_t>(y) * W * 3;
        for (std::size_t x = 0; x < W; ++x) {
            const Span& s = cols[x];
            float r = 0, g = 0, b = 0;
            const std::uint8_t* p = in + static_cast<std::size_t>(s.first) * 3;
            for (float wt : s.weights) {
                r += wt * p[0], g += wt * p[1], b += wt * p[2];
                p += 3;
            }
            out[x * 3] = r, out[x * 3 + 1] = g, out[x * 3 + 2] = b;
        }
    }
    Image dst{width, height, std::vector<std::uint8_t>(W * 3 * static_cast<std::size_t>(height))};
    std::vector<float> acc(W * 3);
    for (int y = 0; y < height; ++y) {
        const Span& s = rows[static_cast<std::size_t>(y)];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (std::size_t k = 0; k < s.weights.size(); ++k) {
            const float wt = s.weights[k];
            const float* in = mid.data() + (static_cast<std::size_t>(s.first) + k) * W * 3;
            for (std::size_t i = 0; i < W * 3; ++i) acc[i] += wt * in[i];
        }
        std::uint8_t* out = dst.rgb.data() + static_cast<std::size_t>(y) * W * 3;
        for (std::size_t i = 0; i < W * 3; ++i) {
            // Adding 0.5 before the truncating cast rounds to nearest. This is how a flat colour
            // survives the float weight sums exactly.
            out[i] = static_cast<std::uint8_t>(std::clamp(acc[i] + 0.5f, 0.0f, 255.0f));
        }
    }
    return dst;
}

Image Orient(const Image& src, int orientation) {
    if (orientation < 2 || orientation > 8) return src;
    const int W = src.width, H = src.height;
    const bool turned = orientation >= 5;
    // Orientations 5 to 8 swap width and height. The pixel count is unchanged, so the source's
    // byte count sizes the output.
    Image dst{turned ? H : W, turned ? W : H, std::vector<std::uint8_t>(src.rgb.size())};
    // For each output pixel, the stored pixel that belongs there.
    auto from = [&](int dx, int dy) -> std::pair<int, int> {
        switch (orientation) {
            case 2:
                return {W - 1 - dx, dy};
            case 3:
                return {W - 1 - dx, H - 1 - dy};
            case 4:
                return {dx, H - 1 - dy};
            case 5:
                return {dy, dx};
            case 6:
                // For 6, output (0,0) takes stored (0, H-1). The stored bottom-left corner lands
                // top-left, which is a quarter turn clockwise.
                return {dy, H - 1 - dx};
            case 7:
                return {W - 1 - dy, H - 1 - dx};
            default:
                return {W - 1 - dy, dx};  // 8
        }
    };
    std::uint8_t* out = dst.rgb.data();
    for (int dy = 0; dy < dst.height; ++dy) {
        for (int dx = 0; dx < dst.width; ++dx, out += 3) {
            auto [sx, sy] = from(dx, dy);
            const std::uint8_t* in = src.rgb.data() + (static_cast<std::size_t>(sy) * W + sx) * 3;
            out[0] = in[0], out[1] = in[1], out[2] = in[2];
        }
    }
    return dst;
}

}  // namespace thumb
