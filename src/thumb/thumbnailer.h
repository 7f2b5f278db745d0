#pragma once

// Thumbnails for a server: cached on disk, made at most one per core at once.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "thumb/cache.h"
#include "thumb/thumbnail.h"

namespace thumb {

// Which version of which file a thumbnail shows.
struct Source {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modTimeNanos = 0;  // since the Unix epoch
};

// Reads up to `size` bytes at `offset` of the source; 0 at its end.
using ReadAt =
    std::function<base::Result<std::size_t>(char* buf, std::size_t size, std::uint64_t offset)>;

class Thumbnailer {
 public:
    // Files larger than this are not read: no picture of kMaxPixels needs
    // more, and reading costs memory while a thumbnail is made.
    static constexpr std::uint64_t kMaxFileBytes = 256ull << 20;
    // About 20,000 thumbnails of the default size.
    static constexpr std::uint64_t kCacheBytes = 256ull << 20;

    // Caches in `cacheDir`; makes at most `parallel` thumbnails at once
    // (0: one per core).
    explicit Thumbnailer(std::string cacheDir, std::uint64_t cacheBytes = kCacheBytes,
                         unsigned parallel = 0);
    Thumbnailer(const Thumbnailer&) = delete;
    Thumbnailer& operator=(const Thumbnailer&) = delete;

    // A name for the thumbnail of `src` at `size` that changes whenever the
    // file does: 32 hexadecimal digits, used as cache key and entity tag.
    static std::string Key(const Source& src, int size);

    // The thumbnail of `src` at `size`, from the cache or made from what
    // `read` gives (only its first bytes are read when they name no picture
    // format). Blocks while as many thumbnails as allowed are being made.
    // Thread-safe.
    Outcome<std::string> Get(const Source& src, int size, const ReadAt& read);

 private:
    void acquire();
    void release();

    Cache cache_;
    std::mutex mu_;
    std::condition_variable freed_;
    unsigned free_;
};

}  // namespace thumb
