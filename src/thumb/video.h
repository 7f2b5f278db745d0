#pragma once

// Video posters: the frame about a tenth of the way into a video, made into
// a thumbnail like a photo's, and the video's length, carried inside the
// thumbnail's JPEG so that a cached poster still tells it.
//
// The video is read only through the caller's read function: the platform's
// demuxer never opens a file or a URL of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "thumb/image.h"
#include "thumb/thumbnail.h"

namespace thumb {

// Reads up to `size` bytes at `offset` of the source; 0 at its end.
using ReadAt =
    std::function<base::Result<std::size_t>(char* buf, std::size_t size, std::uint64_t offset)>;

// How many leading bytes IsVideo needs.
inline constexpr std::size_t kVideoSniffBytes = 12;

// Whether a file's first bytes announce a video container this program opens
// (MP4, MOV and their kin, Matroska and WebM, AVI). ISO files that hold a
// still picture (HEIF, AVIF) are not videos.
bool IsVideo(std::string_view head);

// Where the poster is taken: a tenth of the way in, at most this far.
inline constexpr std::chrono::seconds kPosterLatest{10};

// How long making one poster may take, opening the file included. A 1080p
// H.264 poster takes a fraction of a second; a video made to stall the
// decoder is stopped here.
inline constexpr std::chrono::seconds kPosterTime{10};

// The most frames decoded from the key frame before the poster's time to
// reach it; past this the last one decoded is the poster. Ten seconds at 30
// frames a second covers the key-frame spacing of cameras and encoders.
inline constexpr int kMaxSeekFrames = 300;

// What opening a video holds before its frame size is known: the demuxer's
// probe and read buffers and its index.
inline constexpr std::uint64_t kVideoOpenBytes = 16ull << 20;

// What the decoder holds per pixel of the frame: its reference and output
// frames (4:2:0, ten of them at most in common streams) and the scaler's
// rows.
inline constexpr std::uint64_t kVideoBytesPerPixel = 16;

// The video to read: its reader, its length, and when to give up.
struct VideoInput {
    ReadAt read;
    std::uint64_t size = 0;
    // True once the poster is no longer wanted; asked now and then.
    std::function<bool()> stop;
    std::chrono::steady_clock::time_point deadline;
};

// Called once the frame's size is known, with what decoding it takes; an
// error stops the making with that error.
using Reserve = std::function<Outcome<void>(std::uint64_t bytes)>;

// A decoded poster frame as the platform gives it.
struct VideoFrame {
    Image image;                    // at least `minLongEdge` on its long edge where the video is
    int orientation = 1;            // EXIF-style turn that makes it upright
    std::optional<double> seconds;  // the video's length, when it tells it
};

// The platform's decode (video_linux.cpp: FFmpeg; video_windows.cpp: Media
// Foundation) of the poster frame, shown at its display aspect. kUndecodable
// for a damaged video, one without a video stream or with a codec the
// platform lacks; kTooLarge past kMaxPixels or the deadline; kGone when
// `in.stop` said so.
Outcome<VideoFrame> DecodePoster(const VideoInput& in, int minLongEdge, const Reserve& reserve);

// The poster's JPEG: DecodePoster's frame fitted within `size`, upright,
// encoded like a photo's thumbnail, its length written into it.
Outcome<std::string> MakePoster(const VideoInput& in, int size, const Reserve& reserve);

// The video's length written in a poster's JPEG, if any: seconds as a
// decimal number with three places ("12.345"), a view into `jpeg`.
std::optional<std::string_view> PosterSeconds(std::string_view jpeg);

}  // namespace thumb
