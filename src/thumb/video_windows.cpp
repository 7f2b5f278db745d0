// Video posters through Media Foundation's source reader. The reader reads
// the video through a byte stream over the caller's read function, so that
// it opens no file of its own; it decodes with the codecs Windows has and
// converts to RGB32 itself (its video processing). Reads past the deadline
// fail, which ends a reader stuck in a damaged file; the asker is looked for
// between frames.

#include <windows.h>
// clang-format off
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
// clang-format on

#include <atomic>

#include "thumb/codec.h"
#include "thumb/video.h"

namespace thumb {
namespace {

// Holds a reference to a COM object and gives it back.
template <typename T>
class Ref {
 public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Releases the held reference when the Ref goes out of scope, so each early return in
    // DecodePoster gives back everything acquired so far.
    ~Ref() {
        if (p_) p_->Release();
    }
    // Call this only on an empty Ref: a pointer it already holds would be overwritten without
    // being released.
    T** put() { return &p_; }
    // Holds `p` (whose reference it takes over) in place of what it held.
    void reset(T* p) {
        if (p_) p_->Release();
        p_ = p;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

 private:
    T* p_ = nullptr;
};

// The count of an asynchronous read, handed from BeginRead to EndRead.
class ReadCount : public IUnknown {
 public:
    // The count starts with one reference (refs_), owned by whoever called new.
    explicit ReadCount(ULONG n) : n_(n) {}
    ULONG count() const { return n_; }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        // Only IUnknown is answered. EndRead reaches the count by casting the object it gets back,
        // not through QueryInterface.
        if (iid != IID_IUnknown) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        // The destructor is private, so the last Release is the only way to free the object.
        if (left == 0) delete this;
        return left;
    }

 private:
    virtual ~ReadCount() = default;
    std::atomic<ULONG> refs_{1};
    const ULONG n_;
};

// A read-only, seekable byte stream over the caller's read function. Its
// attributes carry the container's type, which the source resolver needs.
class ByteStream : public IMFByteStream {
 public:
    // Keeps an added reference to the attributes for its own lifetime. in_ is held by reference,
    // so the VideoInput must outlive the stream.
    ByteStream(const VideoInput& in, IMFAttributes* attributes) : in_(in), attrs_(attributes) {
        attrs_->AddRef();
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IMFByteStream) {
            *out = static_cast<IMFByteStream*>(this);
            AddRef();
            return S_OK;
        }
        // A request for IMFAttributes returns the separate attributes object. That is how the
        // content type set in DecodePoster reaches the source resolver.
        if (iid == IID_IMFAttributes) return attrs_->QueryInterface(iid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP GetCapabilities(DWORD* caps) override {
        *caps = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
        return S_OK;
    }
    STDMETHODIMP GetLength(QWORD* length) override {
        *length = in_.size;
        return S_OK;
    }
    STDMETHODIMP SetLength(QWORD) override { return E_ACCESSDENIED; }
    STDMETHODIMP GetCurrentPosition(QWORD* pos) override {
        *pos = pos_;
        return S_OK;
    }
    // There is no bounds check here. A position past the end makes Read succeed with zero bytes
    // and IsEndOfStream report true.
    STDMETHODIMP SetCurrentPosition(QWORD pos) override {
        pos_ = pos;
        return S_OK;
    }
    STDMETHODIMP IsEndOfStream(BOOL* end) override {
        *end = pos_ >= in_.size;
        return S_OK;
    }
    STDMETHODIMP Read(BYTE* buf, ULONG n, ULONG* got) override {
        *got = 0;
        // This is checked before every read, so a reader stuck in a damaged file stops at the
        // deadline. late_ lets DecodePoster tell this case apart from other open failures.
        if (std::chrono::steady_clock::now() >= in_.deadline) {
            late_ = true;
            return E_ABORT;
        }
        const std::uint64_t at = pos_;
        // At or past the end, a read succeeds with zero bytes.
        if (at >= in_.size) return S_OK;
        // The offset is passed explicitly, and pos_ advances only by what was returned. For
        // example, asking for 4096 bytes at 1000 and getting 500 leaves pos_ at 1500.
        auto read = in_.read(reinterpret_cast<char*>(buf), n, at);
        if (!read) return E_FAIL;
        *got = static_cast<ULONG>(*read);
        pos_ = at + *read;
        return S_OK;
    }
    // Reads at once and reports through the work queue, as the callers
    // expect of an asynchronous read.
    STDMETHODIMP BeginRead(BYTE* buf, ULONG n, IMFAsyncCallback* callback,
                           IUnknown* state) override {
        // Read runs synchronously. Its HRESULT becomes the status of the async result, and the
        // byte count travels to EndRead inside a ReadCount.
        ULONG got = 0;
        const HRESULT hr = Read(buf, n, &got);
        auto* count = new ReadCount(got);
        IMFAsyncResult* result = nullptr;
        HRESULT made = MFCreateAsyncResult(count, callback, state, &result);
        // Drops this function's own reference to the count. If MFCreateAsyncResult failed, this
        // Release frees the count.
        count->Release();
        if (FAILED(made)) return made;
        result->SetStatus(hr);
        // The callback is put on the work queue rather than run here.
        made = MFInvokeCallback(result);
        result->Release();
        return made;
    }
    STDMETHODIMP EndRead(IMFAsyncResult* result, ULONG* got) override {
        *got = 0;
        IUnknown* object = nullptr;
        // When the result carries no object, zero bytes are reported together with the read's
        // status.
        if (SUCCEEDED(result->GetObject(&object))) {
            *got = static_cast<ReadCount*>(object)->count();
            object->Release();
        }
        return result->GetStatus();
    }
    STDMETHODIMP Write(const BYTE*, ULONG, ULONG*) override { return E_ACCESSDENIED; }
    STDMETHODIMP BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override {
        return E_ACCESSDENIED;
    }
    STDMETHODIMP EndWrite(IMFAsyncResult*, ULONG*) override { return E_ACCESSDENIED; }
    // Only msoCurrent is relative; any other origin counts from 0, and the flags are ignored. For
    // example, at position 100, msoCurrent with -150 gives -50, which is refused with E_INVALIDARG
    // and leaves the position unchanged.
    STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                      QWORD* pos) override {
        const LONGLONG base = origin == msoCurrent ? static_cast<LONGLONG>(pos_.load()) : 0;
        if (base + offset < 0) return E_INVALIDARG;
        pos_ = static_cast<QWORD>(base + offset);
        if (pos) *pos = pos_;
        return S_OK;
    }
    STDMETHODIMP Flush() override { return S_OK; }
    STDMETHODIMP Close() override { return S_OK; }

    // Read once MFCreateSourceReaderFromByteStream has returned, to learn whether an open failure
    // came from the deadline.
    bool late() const { return late_; }

 private:
    virtual ~ByteStream() { attrs_->Release(); }
    std::atomic<ULONG> refs_{1};
    const VideoInput& in_;
    IMFAttributes* attrs_;
    // pos_, late_ and the reference count are atomic, since calls may come from threads other than
    // DecodePoster's.
    std::atomic<std::uint64_t> pos_{0};
    std::atomic<bool> late_{false};
};

// The MIME type of the container IsVideo admitted.
const wchar_t* contentType(std::string_view head) {
    // The checks run in order: the four-byte signature, then RIFF, then the four bytes at offset
    // 8. Anything else falls back to MP4.
    if (head.starts_with("\x1A\x45\xDF\xA3")) return L"video/x-matroska";
    if (head.starts_with("RIFF")) return L"video/avi";
    if (head.substr(8, 4) == "qt  ") return L"video/quicktime";
    return L"video/mp4";
}

// Media Foundation started on this thread for as long as it lives.
struct Started {
    // Each flag records whether its startup succeeded, so the destructor undoes only what was
    // actually done.
    bool com = false, mf = false;
    Started() {
        // S_FALSE, returned when COM is already started in the same mode, counts as success and is
        // balanced by CoUninitialize. A failure leaves com false.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        com = SUCCEEDED(hr);
        mf = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
    }
    ~Started() {
        if (mf) MFShutdown();
        if (com) CoUninitialize();
    }
};

Problem undecodable(const char* message) { return Problem{Failure::kUndecodable, message}; }

// The reader's alias for the first video stream, cast to a DWORD for the stream-index parameters.
constexpr DWORD kVideo = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

}  // namespace

// Opens the video and picks a frame near a tenth of its length. It then converts the frame to RGB
// and scales it with FitWithin and minLongEdge. reserve is asked for the decoded frame size before
// any frame is read. Failures return kTooLarge for the deadline, kGone when stop asks, and
// kUndecodable or kInternal otherwise.
Outcome<VideoFrame> DecodePoster(const VideoInput& in, int minLongEdge, const Reserve& reserve) {
    char head[kVideoSniffBytes] = {};
    // The head is read only to choose the content type. A short file returns fewer bytes, so *n,
    // not the buffer size, bounds the view.
    auto n = in.read(head, sizeof head, 0);
    if (!n) return std::unexpected(Problem{Failure::kInternal, n.error().Message()});

    // Declared before every Ref, so it is destroyed last, after the reader and media types have
    // been released.
    Started started;
    if (!started.mf) return std::unexpected(undecodable("no media foundation"));
    Ref<IMFAttributes> streamAttrs, readerAttrs;
    if (FAILED(MFCreateAttributes(streamAttrs.put(), 1)) ||
        FAILED(MFCreateAttributes(readerAttrs.put(), 1))) {
        return std::unexpected(Problem{Failure::kInternal, "out of memory"});
    }
    streamAttrs->SetString(MF_BYTESTREAM_CONTENT_TYPE, contentType(std::string_view(head, *n)));
    // Makes the reader convert decoded frames itself, which the RGB32 request to
    // SetCurrentMediaType below relies on.
    readerAttrs->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
    // Created with one reference, which this function drops once the reader has been opened.
    auto* stream = new ByteStream(in, streamAttrs.get());
    Ref<IMFSourceReader> reader;
    const HRESULT opened =
        MFCreateSourceReaderFromByteStream(stream, readerAttrs.get(), reader.put());
    // Checked before the HRESULT, so an open that failed because reads hit the deadline is
    // reported as too costly rather than as damage.
    const bool late = stream->late();
    stream->Release();
    if (late) return std::unexpected(Problem{Failure::kTooLarge, "video too costly to decode"});
    if (FAILED(opened)) return std::unexpected(undecodable("damaged or unknown video"));

    // Every stream is deselected first so that ReadSample decodes video only. This call's result
    // is ignored; only the video selection below matters.
    reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    if (FAILED(reader->SetStreamSelection(kVideo, TRUE))) {
        return std::unexpected(undecodable("no video in this file"));
    }
    VideoFrame out;
    {
        Ref<IMFMediaType> native;
        UINT32 rotation = 0;
        if (SUCCEEDED(reader->GetNativeMediaType(kVideo, 0, native.put())) &&
            SUCCEEDED(native->GetUINT32(MF_MT_VIDEO_ROTATION, &rotation))) {
            // Turned counter-clockwise by this much; shown turned back.
            static constexpr int kByQuarter[] = {1, 6, 3, 8};
            out.orientation = kByQuarter[(rotation / 90) & 3];
        }
    }
    // Only the major type and subtype are set. The frame size and stride are read back below from
    // the reader's current type.
    Ref<IMFMediaType> rgb;
    if (FAILED(MFCreateMediaType(rgb.put())) ||
        FAILED(rgb->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
        FAILED(rgb->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32)) ||
        FAILED(reader->SetCurrentMediaType(kVideo, nullptr, rgb.get()))) {
        return std::unexpected(undecodable("unsupported video codec"));
    }
    Ref<IMFMediaType> current;
    UINT32 width = 0, height = 0;
    if (FAILED(reader->GetCurrentMediaType(kVideo, current.put())) ||
        FAILED(MFGetAttributeSize(current.get(), MF_MT_FRAME_SIZE, &width, &height))) {
        return std::unexpected(undecodable("unsupported video codec"));
    }
    // Both checks run before any frame is decoded. For example, 1920×1080 asks reserve for 1920 ×
    // 1080 × kVideoBytesPerPixel bytes.
    if (auto refused = RefuseSize(width, height)) return std::unexpected(*refused);
    if (auto room = reserve(std::uint64_t{width} * height * kVideoBytesPerPixel); !room) {
        return std::unexpected(room.error());
    }
    // Falls back to width × 4 when the attribute is absent. A negative stride means the rows run
    // bottom-up.
    const LONG stride =
        static_cast<LONG>(MFGetAttributeUINT32(current.get(), MF_MT_DEFAULT_STRIDE, width * 4));
    // Stays at 1:1 when the type carries no pixel aspect ratio.
    UINT32 aspectNum = 1, aspectDen = 1;
    MFGetAttributeRatio(current.get(), MF_MT_PIXEL_ASPECT_RATIO, &aspectNum, &aspectDen);

    // Durations and times in units of 100 ns.
    constexpr double kUnits = 1e7;
    PROPVARIANT duration;
    PropVariantInit(&duration);
    if (SUCCEEDED(reader->GetPresentationAttribute(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE),
                                                   MF_PD_DURATION, &duration)) &&
        duration.vt == VT_UI8) {
        out.seconds = static_cast<double>(duration.uhVal.QuadPart) / kUnits;
    }
    PropVariantClear(&duration);
    // The target is a tenth of the duration, capped at kPosterLatest seconds, so a 60 s clip
    // targets 6 s. With no known duration the target is 0 and the first frame is used.
    const double at = out.seconds ? std::min(*out.seconds / 10, double(kPosterLatest.count())) : 0;
    const auto target = static_cast<LONGLONG>(at * kUnits);
    // No seek happens for a zero target.
    if (target > 0) {
        PROPVARIANT position;
        PropVariantInit(&position);
        position.vt = VT_I8;
        position.hVal.QuadPart = target;
        reader->SetCurrentPosition(GUID_NULL, position);
    }

    Ref<IMFSample> best;
    // Keeps the latest decoded frame and stops at the first frame whose time reaches the target,
    // or after kMaxSeekFrames frames. A target past the last frame therefore still yields the last
    // frame read.
    for (int frames = 0; frames < kMaxSeekFrames;) {
        // The deadline and stop are checked before each read, since one seek may decode many
        // frames.
        if (std::chrono::steady_clock::now() >= in.deadline) {
            return std::unexpected(Problem{Failure::kTooLarge, "video too costly to decode"});
        }
        if (in.stop && in.stop())
            return std::unexpected(Problem{Failure::kGone, "no longer wanted"});
        DWORD index = 0, flags = 0;
        LONGLONG time = 0;
        IMFSample* sample = nullptr;
        // A failed read ends the loop but keeps any frame already held.
        if (FAILED(reader->ReadSample(kVideo, 0, &index, &flags, &time, &sample))) break;
        // A read can return no sample. Such reads do not count toward kMaxSeekFrames.
        if (sample) {
            ++frames;
            // reset takes over the sample's reference and releases the previous best.
            best.reset(sample);
            if (time >= target) break;
        }
        if (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) break;
    }
    if (!best) return std::unexpected(undecodable("no decodable frame in this video"));

    Ref<IMFMediaBuffer> buffer;
    // Joins a multi-buffer sample into one buffer, so rows can be addressed through a single
    // pointer.
    if (FAILED(best->ConvertToContiguousBuffer(buffer.put()))) {
        return std::unexpected(undecodable("video frame not converted"));
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) {
        return std::unexpected(undecodable("video frame not converted"));
    }
    const std::uint64_t rowBytes = std::uint64_t{width} * 4;
    const std::uint64_t span = static_cast<std::uint64_t>(stride < 0 ? -stride : stride);
    // Checks that every row fits within the locked length. For example, width 640, stride 2560 and
    // height 480 need 2560 × 479 + 2560 = 1,228,800 bytes.
    if (span < rowBytes || span * (height - 1) + rowBytes > length) {
        buffer->Unlock();
        return std::unexpected(undecodable("video frame not converted"));
    }
    // Bottom-up rows when the stride is negative.
    const BYTE* first = stride < 0 ? data + span * (height - 1) : data;
    Image image{static_cast<int>(width), static_cast<int>(height),
                std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (UINT32 y = 0; y < height; ++y) {
        const BYTE* row = first + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* to = image.rgb.data() + std::size_t{y} * width * 3;
        for (UINT32 x = 0; x < width; ++x) {
            // Each RGB32 pixel is stored as B, G, R and an unused byte. The bytes are reordered to
            // R, G, B and the fourth is dropped.
            to[x * 3] = row[x * 4 + 2];
            to[x * 3 + 1] = row[x * 4 + 1];
            to[x * 3 + 2] = row[x * 4];
        }
    }
    buffer->Unlock();
    // Shown at its display aspect.
    const double shown = aspectNum && aspectDen ? double(width) * aspectNum / aspectDen : width;
    const int displayWidth = std::clamp(static_cast<int>(shown + 0.5), 1, 4 * int(width));
    auto [w, h] = FitWithin(displayWidth, static_cast<int>(height), minLongEdge);
    // Resize is skipped when FitWithin keeps the size, and the image is moved instead.
    out.image = w == image.width && h == image.height ? std::move(image) : Resize(image, w, h);
    return out;
}

}  // namespace thumb
