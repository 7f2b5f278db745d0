#pragma once

// Thumbnails for a server (of pictures, and posters of videos): cached on
// disk, failures too; made under a memory
// budget, one per core at most; the same thumbnail asked for twice at once is
// made once; nothing is made for someone who has gone.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/fs.h"
#include "thumb/cache.h"
#include "thumb/thumbnail.h"
#include "thumb/video.h"

namespace thumb {

// Which version of which file a thumbnail shows.
struct Source {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modTimeNanos = 0;  // since the Unix epoch
    // Which file it is and when it last changed in any way (base::fs::Info's
    // id and change_stamp). Any program can set a modification time, so a
    // picture replaced by another of the same size and time differs here.
    base::fs::FileId id{};
    std::int64_t changeStamp = 0;
};

// False once the one who asked for a thumbnail has gone. Called from the
// thread that asks, now and then while it waits.
using StillWanted = std::function<bool()>;

class Thumbnailer {
 public:
    // Picture files larger than this are not read: no picture of kMaxPixels
    // needs more, and reading costs memory while a thumbnail is made. A
    // video is read piece by piece, only as far as its poster needs.
    static constexpr std::uint64_t kMaxFileBytes = 256ull << 20;
    // About 20,000 thumbnails of the default size.
    static constexpr std::uint64_t kCacheBytes = 256ull << 20;
    // The decode-memory budget: what the thumbnails being made at once may
    // hold together (the file, the decoded pixels, scaling), counted from the
    // pictures' headers before anything is decoded. Small files can announce
    // gigabytes of pixels (a 500 KB PNG decodes to 1 GiB); this keeps the
    // server's memory bounded whatever pictures are asked for at once, and
    // still lets through a 24-megapixel PNG or a 64-megapixel JPEG. A
    // picture that needs more on its own is refused (kTooLarge).
    static constexpr std::uint64_t kDecodeBudgetBytes = 256ull << 20;
    // A picture that would take more than this much memory must come from a
    // file at least 1/kMaxExpansion of that size. Deflate cannot compress
    // more than about 1,000 to 1, so only a file made to be a bomb (a PNG of
    // one flat colour, a one-pixel GIF on a canvas of millions) expands
    // further; refusing it keeps such files from taking the budget from
    // real pictures and the server's memory from everyone else.
    static constexpr std::uint64_t kBombFloorBytes = 32ull << 20;
    static constexpr std::uint64_t kMaxExpansion = 1024;
    // How long a thumbnail that fits the budget waits for room before it is
    // given up as busy: a few decodes of the largest pictures.
    static constexpr std::chrono::seconds kRoomWait{10};
    // The first bytes read, which tell a picture's format or a video.
    static constexpr std::size_t kStartBytes = std::max(kSniffBytes, kVideoSniffBytes);
    // The beginning of a JPEG read to learn what making its thumbnail costs
    // (metadata before the frame header seldom passes 100 KB) and to count
    // its scans before anything else is read.
    static constexpr std::size_t kHeadBytes = 1 << 20;

    // Caches in `cacheDir`; makes at most `parallel` thumbnails at once
    // (0: one per core) within `budgetBytes` of memory.
    explicit Thumbnailer(std::string cacheDir, std::uint64_t cacheBytes = kCacheBytes,
                         unsigned parallel = 0, std::uint64_t budgetBytes = kDecodeBudgetBytes);
    Thumbnailer(const Thumbnailer&) = delete;
    Thumbnailer& operator=(const Thumbnailer&) = delete;

    // A name for the thumbnail of `src` at `size` that changes whenever the
    // file does: 32 hexadecimal digits, used as cache key and entity tag.
    static std::string Key(const Source& src, int size);

    // The thumbnail of `src` at `size`, or why there is none: from the cache
    // (failures are kept like thumbnails), from a making of the same one
    // under way, or made from what `read` gives. Waits at most kRoomWait for
    // room (then kBusy); kGone when `wanted` says the asker left before the
    // making began. kBusy, kGone and kInternal are not kept. Thread-safe.
    Outcome<std::string> Get(const Source& src, int size, const ReadAt& read,
                             const StillWanted& wanted = {});

 private:
    struct Making;
    // Makes the thumbnail and keeps the outcome in the cache.
    Outcome<std::string> make(const std::string& key, const Source& src, int size,
                              const ReadAt& read, const StillWanted& wanted);
    // Makes a video's poster, taking room as opening it tells what it needs.
    Outcome<std::string> poster(const Source& src, int size, const ReadAt& read,
                                const StillWanted& wanted);
    // Takes `bytes` of the budget and (unless `slot` is false: more for a
    // making that holds one) a slot, waiting for them.
    Outcome<void> acquire(std::uint64_t bytes, const StillWanted& wanted, bool slot = true);
    // Gives back a making's slot and `bytes` of the budget.
    void release(std::uint64_t bytes);
    // A making's slot and room, held until it ends.
    struct Held {
        Thumbnailer& t;
        std::uint64_t bytes;
        ~Held();
    };

    Cache cache_;
    const std::uint64_t budget_;
    std::mutex mu_;
    std::condition_variable changed_;  // room freed or a making finished
    unsigned free_;
    std::uint64_t used_ = 0;
    std::map<std::string, std::shared_ptr<Making>, std::less<>> making_;
};

}  // namespace thumb
