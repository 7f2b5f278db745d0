// JPEG decoding through libjpeg-turbo's libjpeg interface, which can shrink
// by k/8 while it decodes (for a 4000x3000 photo and a 256-pixel thumbnail
// about a sixth of the work of a full decode) and, unlike its TurboJPEG
// interface, reports progress: that is where a decode is stopped once it has
// used its share of CPU time or reads more scans than any encoder writes.
//
// libjpeg reports errors by calling back; the callbacks here leave the
// decoder with longjmp, so the functions that call setjmp hold nothing with a
// destructor.

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <time.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>

#include "thumb/codec.h"

namespace thumb {
namespace {

// The CPU time one decode may take. A 64-megapixel progressive JPEG takes
// about 1 s at 1/8 on a desktop core, a 12-megapixel baseline one 0.2 s; a
// crafted file that makes libjpeg loop over its coefficients again and again
// is stopped here. Thread CPU time, so that a loaded machine does not cut
// honest decodes short.
constexpr std::chrono::nanoseconds kCpuLimit = std::chrono::seconds(5);

// Working buffers of a decode besides the result and the coefficients: a
// few rows of every component, the tables.
constexpr std::uint64_t kWorkingBytes = 1 << 20;

enum class Stop { kNone, kError, kTruncated, kScans, kCpu, kMemory };

struct Session {
    jpeg_error_mgr errors;  // first: libjpeg hands back its address
    jpeg_progress_mgr progress;
    jpeg_decompress_struct info;
    std::jmp_buf jump;
    Stop stop = Stop::kNone;
    std::chrono::nanoseconds cpuEnd{};
};

std::chrono::nanoseconds threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Session& sessionOf(j_common_ptr c) { return *reinterpret_cast<Session*>(c->err); }

[[noreturn]] void leave(Session& s, Stop why) {
    s.stop = why;
    std::longjmp(s.jump, 1);
}

void onError(j_common_ptr c) {
    const int code = c->err->msg_code;
    leave(sessionOf(c), code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY ? Stop::kMemory
                                                                                    : Stop::kError);
}

// Warnings go unprinted; a file that ends early would otherwise come out
// with its missing part blank, so that one stops the decode.
void onMessage(j_common_ptr c, int level) {
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) leave(sessionOf(c), Stop::kTruncated);
}

void onProgress(j_common_ptr c) {
    Session& s = sessionOf(c);
    if (s.info.input_scan_number > kMaxJpegScans) leave(s, Stop::kScans);
    if (threadCpu() > s.cpuEnd) leave(s, Stop::kCpu);
}

// The scaling numerator (over 8), down to 1/8, that keeps the long edge at
// least `minLongEdge` (or the whole picture when it is smaller than that).
int chooseEighths(int width, int height, int minLongEdge) {
    const int longEdge = std::max(width, height);
    const int need = std::min(longEdge, minLongEdge);
    for (int n = 1; n < 8; ++n) {
        if ((static_cast<std::int64_t>(longEdge) * n + 7) / 8 >= need) return n;
    }
    return 8;
}

// Reads the header and starts decoding at `eighths`/8; false when libjpeg
// stopped. No object with a destructor lives here (see the top).
bool start(Session& s, std::string_view data, int eighths, std::uint64_t maxWorkingBytes) {
    if (setjmp(s.jump)) return false;
    jpeg_create_decompress(&s.info);
    s.info.progress = &s.progress;
    // A picture whose coefficients would not fit is refused by libjpeg
    // instead of allocated (it has nowhere else to keep them).
    s.info.mem->max_memory_to_use = static_cast<long>(maxWorkingBytes);
    jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(data.data()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&s.info, TRUE);
    s.info.out_color_space = JCS_RGB;
    s.info.scale_num = static_cast<unsigned>(eighths);
    s.info.scale_denom = 8;
    jpeg_start_decompress(&s.info);
    return true;
}

bool readRows(Session& s, Image& out) {
    if (setjmp(s.jump)) return false;
    while (s.info.output_scanline < s.info.output_height) {
        JSAMPROW row = out.rgb.data() + std::size_t{s.info.output_scanline} * out.width * 3;
        jpeg_read_scanlines(&s.info, &row, 1);
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

Problem problemOf(Stop stop) {
    switch (stop) {
        case Stop::kTruncated:
            return {Failure::kUndecodable, "jpeg cut short"};
        case Stop::kScans:
            return {Failure::kUndecodable, "jpeg with too many scans"};
        case Stop::kCpu:
            return {Failure::kTooLarge, "jpeg too costly to decode"};
        case Stop::kMemory:
            return {Failure::kTooLarge, "picture too large"};
        default:
            return {Failure::kUndecodable, "damaged jpeg"};
    }
}

}  // namespace

std::pair<int, int> JpegDecodedSize(int width, int height, int minLongEdge) {
    const std::int64_t n = chooseEighths(width, height, minLongEdge);
    return {static_cast<int>((width * n + 7) / 8), static_cast<int>((height * n + 7) / 8)};
}

std::uint64_t JpegDecodeBytes(const JpegFrame& frame, int minLongEdge) {
    auto [w, h] = JpegDecodedSize(frame.width, frame.height, minLongEdge);
    std::uint64_t bytes = std::uint64_t(w) * h * 3 + kWorkingBytes + std::uint64_t(w) * 3 * 64;
    if (frame.progressive) {
        // Every coefficient of the whole picture is kept until the last
        // scan: 64 of 2 bytes per 8x8 block of each component, whatever the
        // output scale, in whole MCUs.
        int maxH = 1, maxV = 1;
        for (auto [hf, vf] : frame.sampling) maxH = std::max(maxH, hf), maxV = std::max(maxV, vf);
        const std::uint64_t mcusX = (std::uint64_t(frame.width) + 8 * maxH - 1) / (8 * maxH);
        const std::uint64_t mcusY = (std::uint64_t(frame.height) + 8 * maxV - 1) / (8 * maxV);
        for (auto [hf, vf] : frame.sampling) {
            bytes += mcusX * std::max(hf, 1) * mcusY * std::max(vf, 1) * 128;
        }
    }
    return bytes;
}

Outcome<Image> DecodeJpeg(std::string_view data, int minLongEdge, std::uint64_t maxBytes) {
    auto frame = ReadJpegFrame(data);
    if (!frame) return std::unexpected(Problem{Failure::kUndecodable, "unreadable jpeg header"});
    if (auto refused = RefuseSize(frame->width, frame->height)) return std::unexpected(*refused);
    if (JpegDecodeBytes(*frame, minLongEdge) > maxBytes) {
        return std::unexpected(Problem{Failure::kTooLarge, "picture too large"});
    }
    const int eighths = chooseEighths(frame->width, frame->height, minLongEdge);
    auto [w, h] = JpegDecodedSize(frame->width, frame->height, minLongEdge);
    Image out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};

    Session s;
    s.info.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = onError;
    s.errors.emit_message = onMessage;
    s.progress.progress_monitor = onProgress;
    s.cpuEnd = threadCpu() + kCpuLimit;
    const std::uint64_t working = maxBytes - std::min<std::uint64_t>(maxBytes, out.rgb.size());
    bool ok = start(s, data, eighths, working);
    // libjpeg read the same frame header; anything else means a second,
    // different frame that the size above does not describe.
    ok = ok && static_cast<int>(s.info.output_width) == w &&
         static_cast<int>(s.info.output_height) == h && s.info.output_components == 3;
    ok = ok && readRows(s, out);
    jpeg_destroy_decompress(&s.info);
    if (!ok) return std::unexpected(problemOf(s.stop));
    return out;
}

}  // namespace thumb
