// Video posters through FFmpeg's libraries. The demuxer reads through an I/O
// context over the caller's read function and may open nothing else (no
// file, no URL, no protocol); only the container formats IsVideo admits are
// probed. Every step is bounded: the bytes probed, the stream time analysed,
// the frames decoded to reach the poster, the frame's size, and the time,
// through the I/O callbacks, the interrupt callback and the decode loop.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "thumb/codec.h"
#include "thumb/video.h"

namespace thumb {
namespace {

// The demuxers tried: the containers cameras, phones and encoders write.
constexpr const char* kFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi";
// What the demuxer may read to learn the streams, and how much of them.
constexpr std::int64_t kProbeBytes = 4 << 20;
constexpr std::int64_t kAnalyzeMicros = 5'000'000;
// The I/O context's buffer.
constexpr int kIoBufferBytes = 64 << 10;
// Packets read in all: a file of undecodable packets ends here.
constexpr int kMaxPackets = 4 * kMaxSeekFrames;
// How often the asker is looked for.
constexpr std::chrono::milliseconds kStopPoll{50};

enum class Stop { kNone, kDeadline, kGone, kRead };

// The reading state shared by the I/O and interrupt callbacks.
struct Io {
    const VideoInput& in;
    std::uint64_t pos = 0;
    Stop stop = Stop::kNone;
    std::chrono::steady_clock::time_point nextPoll{};

    // True once the making must end: out of time, or nobody wants it.
    bool stopped() {
        if (stop != Stop::kNone) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= in.deadline) {
            stop = Stop::kDeadline;
        } else if (in.stop && now >= nextPoll) {
            nextPoll = now + kStopPoll;
            if (in.stop()) stop = Stop::kGone;
        }
        return stop != Stop::kNone;
    }
};

int readPacket(void* opaque, std::uint8_t* buf, int n) {
    Io& io = *static_cast<Io*>(opaque);
    if (io.stopped()) return AVERROR_EXIT;
    if (io.pos >= io.in.size || n <= 0) return AVERROR_EOF;
    auto got = io.in.read(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n), io.pos);
    if (!got) {
        io.stop = Stop::kRead;
        return AVERROR(EIO);
    }
    if (*got == 0) return AVERROR_EOF;
    io.pos += *got;
    return static_cast<int>(*got);
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
    Io& io = *static_cast<Io*>(opaque);
    const auto size = static_cast<std::int64_t>(io.in.size);
    std::int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            to = offset;
            break;
        case SEEK_CUR:
            to = static_cast<std::int64_t>(io.pos) + offset;
            break;
        case SEEK_END:
            to = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    io.pos = static_cast<std::uint64_t>(to);
    return to;
}

int interrupted(void* opaque) { return static_cast<Io*>(opaque)->stopped() ? 1 : 0; }

// Demuxers that would open another file or URL (references, playlists) are
// refused here.
int openNothing(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

struct FreeFormat {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct FreeIo {
    void operator()(AVIOContext* c) const {
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
struct FreeCodec {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreeFrame {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreePacket {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeScaler {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

Problem undecodable(std::string message) {
    return Problem{Failure::kUndecodable, std::move(message)};
}

Problem stopped(const Io& io) {
    switch (io.stop) {
        case Stop::kGone:
            return Problem{Failure::kGone, "no longer wanted"};
        case Stop::kRead:
            return Problem{Failure::kInternal, "video unreadable"};
        default:
            return Problem{Failure::kTooLarge, "video too costly to decode"};
    }
}

// The EXIF-style orientation that undoes the stream's display rotation.
int orientationOf(const AVStream& stream) {
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) return 1;
    const double angle = av_display_rotation_get(matrix);
    if (std::isnan(angle)) return 1;
    // The matrix turns counter-clockwise by `angle`; showing it turns back.
    const int quarter = static_cast<int>(std::lround(-angle / 90.0)) & 3;
    static constexpr int kByQuarter[] = {1, 6, 3, 8};
    return kByQuarter[quarter];
}

// The video's length in seconds, when the container or the stream tells it.
std::optional<double> secondsOf(const AVFormatContext& format, const AVStream& stream) {
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    }
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    }
    return std::nullopt;
}

// `frame` scaled to its display size fitted within `minLongEdge`, as RGB.
Outcome<Image> toRgb(const AVFrame& frame, AVRational sampleAspect, int minLongEdge) {
    double width = frame.width;
    if (sampleAspect.num > 0 && sampleAspect.den > 0) width *= av_q2d(sampleAspect);
    const int displayWidth = std::clamp(static_cast<int>(std::lround(width)), 1, 4 * frame.width);
    auto [w, h] = FitWithin(displayWidth, frame.height, minLongEdge);
    std::unique_ptr<SwsContext, FreeScaler> scaler(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), w, h,
                       AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler) return std::unexpected(undecodable("unsupported video pixel format"));
    Image out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
    std::uint8_t* planes[4] = {out.rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w * 3, 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) !=
        h) {
        return std::unexpected(undecodable("video frame not converted"));
    }
    return out;
}

}  // namespace

Outcome<VideoFrame> DecodePoster(const VideoInput& in, int minLongEdge, const Reserve& reserve) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    Io io{in};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return std::unexpected(Problem{Failure::kInternal, "out of memory"});
    std::unique_ptr<AVIOContext, FreeIo> pb(
        avio_alloc_context(buffer, kIoBufferBytes, 0, &io, readPacket, nullptr, seekTo));
    if (!pb) {
        av_free(buffer);
        return std::unexpected(Problem{Failure::kInternal, "out of memory"});
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return std::unexpected(Problem{Failure::kInternal, "out of memory"});
    raw->pb = pb.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->probesize = kProbeBytes;
    raw->max_analyze_duration = kAnalyzeMicros;
    raw->interrupt_callback = {interrupted, &io};
    raw->io_open = openNothing;
    raw->format_whitelist = av_strdup(kFormats);
    raw->protocol_whitelist = av_strdup("none");
    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0) {
        if (io.stop != Stop::kNone) return std::unexpected(stopped(io));
        return std::unexpected(undecodable("damaged or unknown video"));
    }
    std::unique_ptr<AVFormatContext, FreeFormat> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0 && io.stop != Stop::kNone) {
        return std::unexpected(stopped(io));
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index == AVERROR_DECODER_NOT_FOUND) {
        return std::unexpected(undecodable("unsupported video codec"));
    }
    if (index < 0) return std::unexpected(undecodable("no video in this file"));
    const AVStream& stream = *format->streams[index];
    const AVCodecParameters& params = *stream.codecpar;
    if (auto refused = RefuseSize(params.width, params.height)) return std::unexpected(*refused);
    const auto pixels = static_cast<std::uint64_t>(params.width) * params.height;
    if (auto room = reserve(pixels * kVideoBytesPerPixel); !room) {
        return std::unexpected(room.error());
    }

    std::unique_ptr<AVCodecContext, FreeCodec> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), &params) < 0) {
        return std::unexpected(Problem{Failure::kInternal, "video decoder not set up"});
    }
    codec->thread_count = 2;
    // A stream that grows its frames far past the header's size is cut
    // short. The decoders check their scratch buffers against the same
    // figure, and those of small frames are several times the frame.
    codec->max_pixels = std::min<std::int64_t>(
        kMaxPixels, std::max<std::int64_t>(static_cast<std::int64_t>(pixels) * 8, 1 << 20));
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        return std::unexpected(undecodable("unsupported video codec"));
    }

    VideoFrame out;
    out.seconds = secondsOf(*format, stream);
    out.orientation = orientationOf(stream);
    const double at = out.seconds ? std::min(*out.seconds / 10, double(kPosterLatest.count())) : 0;
    const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    const std::int64_t target = start + static_cast<std::int64_t>(at / av_q2d(stream.time_base));
    if (target > start) av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FreeFrame> frame(av_frame_alloc());
    std::unique_ptr<AVFrame, FreeFrame> best(av_frame_alloc());
    if (!packet || !frame || !best)
        return std::unexpected(Problem{Failure::kInternal, "out of memory"});
    int frames = 0;
    bool draining = false, done = false;
    for (int packets = 0; !done && packets < kMaxPackets; ++packets) {
        if (io.stopped()) return std::unexpected(stopped(io));
        if (!draining) {
            const int read = av_read_frame(format.get(), packet.get());
            if (read == AVERROR_EXIT || io.stop != Stop::kNone) return std::unexpected(stopped(io));
            if (read < 0) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
            } else {
                if (packet->stream_index == index) avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        int got = 0;
        while ((got = avcodec_receive_frame(codec.get(), frame.get())) == 0) {
            ++frames;
            av_frame_unref(best.get());
            av_frame_move_ref(best.get(), frame.get());
            const std::int64_t ts = best->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE || ts >= target || frames >= kMaxSeekFrames) {
                done = true;
                break;
            }
        }
        if (draining && got != 0) break;  // the decoder gave all it had
    }
    if (frames == 0) return std::unexpected(undecodable("no decodable frame in this video"));
    if (static_cast<std::uint64_t>(best->width) * best->height > pixels) {
        return std::unexpected(Problem{Failure::kTooLarge, "video frames larger than announced"});
    }
    auto image = toRgb(
        *best,
        best->sample_aspect_ratio.num ? best->sample_aspect_ratio : stream.sample_aspect_ratio,
        minLongEdge);
    if (!image) return std::unexpected(image.error());
    out.image = std::move(*image);
    return out;
}

}  // namespace thumb
