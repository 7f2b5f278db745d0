// JPEG decoding through the Windows Imaging Component. Its scaler shrinks at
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

Outcome<Image> DecodeJpeg(std::string_view data, int minLongEdge, std::uint64_t maxBytes) {
    if (data.size() > MAXDWORD)
        return std::unexpected(Problem{Failure::kTooLarge, "file too large"});
    ComScope com;
    Com<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return fail(Failure::kInternal, "imaging component unavailable", hr);
    Com<IWICStream> stream;
    hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) {
        hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                                          static_cast<DWORD>(data.size()));
    }
    if (FAILED(hr)) return fail(Failure::kInternal, "imaging stream failed", hr);

    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    UINT w = 0, h = 0;
    hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                          &decoder);
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr)) hr = frame->GetSize(&w, &h);
    if (FAILED(hr)) return fail(Failure::kUndecodable, "unreadable jpeg header", hr);
    if (auto refused = RefuseSize(w, h)) return std::unexpected(*refused);
    // The frame WIC reads may differ from the header counted before: its
    // size, as WIC tells it before decoding, is what counts.
    const JpegFrame told{static_cast<int>(w), static_cast<int>(h), false, {}};
    if (JpegDecodeBytes(told, minLongEdge) > maxBytes) {
        return std::unexpected(Problem{Failure::kTooLarge, "picture too large"});
    }
    auto [sw, sh] = halved(w, h, minLongEdge);
    Com<IWICBitmapScaler> scaler;
    Com<IWICFormatConverter> converter;
    hr = factory->CreateBitmapScaler(&scaler);
    if (SUCCEEDED(hr)) hr = scaler->Initialize(frame.get(), sw, sh, WICBitmapInterpolationModeFant);
    if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(&converter);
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
