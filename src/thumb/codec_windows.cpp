// JPEG, WebP, HEIF and AVIF decoding through the Windows Imaging Component,
// with whichever codecs the system has (HEIF and AVIF come as extensions; a
// system without them answers "no decoder"). For JPEG its scaler shrinks at
// decode time where the codec allows; the last step down is our own area
// filter, as on every platform. The EXIF orientation is read by jpeg_header.cpp,
// since not every WIC (Wine's, for one) exposes it.

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "thumb/codec.h"

namespace thumb {
namespace {

// Holds one COM reference.
template <typename T>
class Com {
 public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    T** operator&() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

 private:
    T* p_ = nullptr;
};

// COM for this thread while a decode runs. A thread that already joined an
// apartment of another kind keeps it; WIC works in either.
class ComScope {
 public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

 private:
    HRESULT hr_;
};

std::unexpected<Problem> fail(Failure f, const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::unexpected(Problem{f, std::string(what) + " (" + code + ")"});
}

// Halvings while the long edge stays at least minLongEdge, at most three,
// the steps a JPEG codec can take while decoding.
std::pair<UINT, UINT> halved(UINT w, UINT h, int minLongEdge) {
    for (int i = 0; i < 3 && std::max(w, h) / 2 >= static_cast<UINT>(minLongEdge); ++i) {
        w = std::max<UINT>(1, w / 2), h = std::max<UINT>(1, h / 2);
    }
    return {w, h};
}

// A decoder for `data` from whichever of the system's codecs reads it, and its
// first frame's size.
struct Opened {
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    UINT width = 0, height = 0;
};

Outcome<void> open(Opened& o, std::string_view data, const char* what) {
    if (data.size() > MAXDWORD)
        return std::unexpected(Problem{Failure::kTooLarge, "file too large"});
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&o.factory));
    if (FAILED(hr)) return fail(Failure::kInternal, "imaging component unavailable", hr);
    hr = o.factory->CreateStream(&o.stream);
    if (SUCCEEDED(hr)) {
        hr = o.stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                                            static_cast<DWORD>(data.size()));
    }
    if (FAILED(hr)) return fail(Failure::kInternal, "imaging stream failed", hr);
    hr = o.factory->CreateDecoderFromStream(o.stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                            &o.decoder);
    // No codec for the format installed (HEIF and AVIF come as extensions).
    if (hr == WINCODEC_ERR_COMPONENTNOTFOUND) {
        return fail(Failure::kUndecodable, "no decoder for this format on this system", hr);
    }
    if (SUCCEEDED(hr)) hr = o.decoder->GetFrame(0, &o.frame);
    if (SUCCEEDED(hr)) hr = o.frame->GetSize(&o.width, &o.height);
    if (FAILED(hr)) return fail(Failure::kUndecodable, what, hr);
    if (auto refused = RefuseSize(o.width, o.height)) return std::unexpected(*refused);
    return {};
}

// A whole frame, full size, its transparent parts over white.
Outcome<Image> decodeWhole(std::string_view data, std::uint64_t maxBytes,
                           std::uint64_t (*cost)(std::int64_t, std::int64_t)) {
    ComScope com;
    Opened o;
    if (auto opened = open(o, data, "unreadable picture header"); !opened) {
        return std::unexpected(opened.error());
    }
    if (cost(o.width, o.height) > maxBytes) {
        return std::unexpected(Problem{Failure::kTooLarge, "picture too large"});
    }
    Com<IWICFormatConverter> converter;
    HRESULT hr = o.factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr)) {
        hr = converter->Initialize(o.frame.get(), GUID_WICPixelFormat32bppBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    }
    if (FAILED(hr)) return fail(Failure::kUndecodable, "unsupported picture", hr);
    const std::size_t stride = std::size_t(o.width) * 4;
    std::vector<std::uint8_t> bgra(stride * o.height);
    hr = converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bgra.size()),
                               bgra.data());
    if (FAILED(hr)) return fail(Failure::kUndecodable, "damaged picture", hr);
    for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
    return OverWhite(bgra.data(), static_cast<int>(o.width), static_cast<int>(o.height), stride);
}

}  // namespace

std::pair<int, int> JpegDecodedSize(int width, int height, int minLongEdge) {
    auto [w, h] = halved(static_cast<UINT>(width), static_cast<UINT>(height), minLongEdge);
    return {static_cast<int>(w), static_cast<int>(h)};
}

std::uint64_t JpegDecodeBytes(const JpegFrame& frame, int minLongEdge) {
    // Not every WIC scales while it decodes (Wine's does not): counted as a
    // whole frame of 24-bit pixels, then the scaler's and the converter's
    // output, and the codec's working buffers.
    auto [w, h] = JpegDecodedSize(frame.width, frame.height, minLongEdge);
    return std::uint64_t(frame.width) * frame.height * 3 + std::uint64_t(w) * h * 3 * 2 + (1 << 20);
}

Outcome<Image> DecodeWebp(std::string_view data, std::uint64_t maxBytes) {
    return decodeWhole(data, maxBytes, WebpDecodeBytes);
}

Outcome<Image> DecodeHeif(std::string_view data, std::uint64_t maxBytes) {
    return decodeWhole(data, maxBytes, HeifDecodeBytes);
}

Outcome<Image> DecodeJpeg(std::string_view data, int minLongEdge, std::uint64_t maxBytes) {
    ComScope com;
    Opened o;
    if (auto opened = open(o, data, "unreadable jpeg header"); !opened) {
        return std::unexpected(opened.error());
    }
    const UINT w = o.width, h = o.height;
    // The frame WIC reads may differ from the header counted before: its
    // size, as WIC tells it before decoding, is what counts.
    const JpegFrame told{static_cast<int>(w), static_cast<int>(h), false, {}};
    if (JpegDecodeBytes(told, minLongEdge) > maxBytes) {
        return std::unexpected(Problem{Failure::kTooLarge, "picture too large"});
    }
    auto [sw, sh] = halved(w, h, minLongEdge);
    Com<IWICBitmapScaler> scaler;
    Com<IWICFormatConverter> converter;
    HRESULT hr = o.factory->CreateBitmapScaler(&scaler);
    if (SUCCEEDED(hr)) {
        hr = scaler->Initialize(o.frame.get(), sw, sh, WICBitmapInterpolationModeFant);
    }
    if (SUCCEEDED(hr)) hr = o.factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr)) {
        hr = converter->Initialize(scaler.get(), GUID_WICPixelFormat24bppBGR,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    }
    if (FAILED(hr)) return fail(Failure::kUndecodable, "unsupported jpeg", hr);

    Image out{static_cast<int>(sw), static_cast<int>(sh), {}};
    out.rgb.resize(static_cast<std::size_t>(sw) * sh * 3);
    hr = converter->CopyPixels(nullptr, sw * 3, static_cast<UINT>(out.rgb.size()), out.rgb.data());
    if (FAILED(hr)) return fail(Failure::kUndecodable, "damaged jpeg", hr);
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) std::swap(out.rgb[i], out.rgb[i + 2]);
    return out;
}

}  // namespace thumb
