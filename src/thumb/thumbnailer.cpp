#include "thumb/thumbnailer.h"

#include <optional>
#include <thread>

#include "base/crypto.h"

namespace thumb {
namespace {

// Part of every key: raise it when thumbnails come out differently, so that
// caches and browsers drop the old ones.
constexpr std::string_view kGeneration = "thumb-1";

Outcome<std::string> readAll(const ReadAt& read, std::uint64_t size) {
    std::string data;
    std::optional<base::Error> failed;
    // Filled straight from the file: zeroing megabytes first costs as much
    // as reading them.
    data.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* buf, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            auto got = read(buf + done, n - done, done);
            if (!got) {
                failed = got.error();
                break;
            }
            if (*got == 0) break;  // the file shrank meanwhile
            done += *got;
        }
        return done;
    });
    if (failed) return std::unexpected(Problem{Failure::kInternal, failed->Message()});
    return data;
}

}  // namespace

Thumbnailer::Thumbnailer(std::string cacheDir, std::uint64_t cacheBytes, unsigned parallel)
    : cache_(std::move(cacheDir), cacheBytes),
      free_(parallel ? parallel : std::max(1u, std::thread::hardware_concurrency())) {}

std::string Thumbnailer::Key(const Source& src, int size) {
    std::string text(kGeneration);
    for (const std::string& part : {src.path, std::to_string(src.size),
                                    std::to_string(src.modTimeNanos), std::to_string(size)}) {
        text += '\0';
        text += part;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (std::uint8_t b : base::crypto::Sha256(text)) {
        if (key.size() == 32) break;
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

Outcome<std::string> Thumbnailer::Get(const Source& src, int size, const ReadAt& read) {
    const std::string key = Key(src, size);
    if (auto cached = cache_.Get(key)) return std::move(*cached);

    char head[kSniffBytes] = {};
    auto n = read(head, sizeof head, 0);
    if (!n) return std::unexpected(Problem{Failure::kInternal, n.error().Message()});
    if (!Sniff(std::string_view(head, *n))) {
        return std::unexpected(Problem{Failure::kUndecodable, "not a picture"});
    }
    if (src.size > kMaxFileBytes) {
        return std::unexpected(Problem{Failure::kTooLarge, "file too large"});
    }

    // Reading counts too: the whole file is in memory until it is decoded.
    Outcome<std::string> jpeg;
    {
        struct Slot {
            Thumbnailer& t;
            explicit Slot(Thumbnailer& t) : t(t) { t.acquire(); }
            ~Slot() { t.release(); }
        } slot(*this);
        auto data = readAll(read, src.size);
        if (!data) return std::unexpected(data.error());
        jpeg = Make(*data, size);
    }
    if (jpeg) cache_.Put(key, *jpeg);
    return jpeg;
}

void Thumbnailer::acquire() {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [this] { return free_ > 0; });
    --free_;
}

void Thumbnailer::release() {
    {
        std::lock_guard lock(mu_);
        ++free_;
    }
    freed_.notify_one();
}

}  // namespace thumb
