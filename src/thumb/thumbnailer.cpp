#include "thumb/thumbnailer.h"

#include <charconv>
#include <optional>
#include <thread>

#include "base/crypto.h"

namespace thumb {
namespace {

// Part of every key: raise it when thumbnails come out differently (or the
// limits that refuse pictures change), so that caches and browsers drop the
// old ones.
constexpr std::string_view kGeneration = "thumb-3";

// How often a waiting request looks whether its asker is still there.
constexpr std::chrono::milliseconds kPoll{50};

// `size` bytes of the file from `offset` (fewer when it ends first).
Outcome<std::string> readAll(const ReadAt& read, std::uint64_t size, std::uint64_t offset = 0) {
    std::string data;
    std::optional<base::Error> failed;
    // Filled straight from the file: zeroing megabytes first costs as much
    // as reading them.
    data.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* buf, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            auto got = read(buf + done, n - done, offset + done);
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

// Whether an outcome says something about the file itself, so that asking
// again gives the same answer.
bool keepable(const Outcome<std::string>& outcome) {
    return outcome || outcome.error().failure == Failure::kUndecodable ||
           outcome.error().failure == Failure::kTooLarge;
}

// A kept failure: its kind as a number, a space, its message.
std::string recordOf(const Problem& p) {
    return std::to_string(static_cast<int>(p.failure)) + " " + p.message;
}
std::optional<Problem> problemOf(std::string_view record) {
    int kind = -1;
    auto [end, ec] = std::from_chars(record.data(), record.data() + record.size(), kind);
    if (ec != std::errc() || end == record.data() + record.size() || *end != ' ') {
        return std::nullopt;
    }
    const auto failure = static_cast<Failure>(kind);
    if (failure != Failure::kUndecodable && failure != Failure::kTooLarge) return std::nullopt;
    return Problem{failure, std::string(end + 1, record.data() + record.size())};
}

}  // namespace

// A thumbnail being made; its outcome once `done`. Guarded by mu_.
struct Thumbnailer::Making {
    bool done = false;
    Outcome<std::string> outcome;
};

Thumbnailer::Thumbnailer(std::string cacheDir, std::uint64_t cacheBytes, unsigned parallel,
                         std::uint64_t budgetBytes)
    : cache_(std::move(cacheDir), cacheBytes),
      budget_(budgetBytes),
      free_(parallel ? parallel : std::max(1u, std::thread::hardware_concurrency())) {}

std::string Thumbnailer::Key(const Source& src, int size) {
    std::string text(kGeneration);
    for (const std::string& part :
         {src.path, std::to_string(src.size), std::to_string(src.modTimeNanos),
          std::to_string(src.id.device), std::to_string(src.id.index),
          std::to_string(src.changeStamp), std::to_string(size)}) {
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

Outcome<std::string> Thumbnailer::Get(const Source& src, int size, const ReadAt& read,
                                      const StillWanted& wanted) {
    const std::string key = Key(src, size);
    std::unique_lock lock(mu_);
    for (;;) {
        const auto it = making_.find(key);
        if (it == making_.end()) break;
        // Someone makes this very thumbnail: wait for it rather than make
        // it twice, as long as someone still wants it.
        const std::shared_ptr<Making> making = it->second;
        while (!changed_.wait_for(lock, kPoll, [&] { return making->done; })) {
            lock.unlock();
            const bool still = !wanted || wanted();
            lock.lock();
            if (!still && !making->done) {
                return std::unexpected(Problem{Failure::kGone, "no longer wanted"});
            }
        }
        // Its asker left before it began: take it over.
        if (making->outcome || making->outcome.error().failure != Failure::kGone) {
            return making->outcome;
        }
    }
    auto making = std::make_shared<Making>();
    making_.emplace(key, making);
    lock.unlock();

    Outcome<std::string> outcome = make(key, src, size, read, wanted);

    lock.lock();
    making->done = true;
    making->outcome = outcome;
    making_.erase(key);
    lock.unlock();
    changed_.notify_all();
    return outcome;
}

Outcome<std::string> Thumbnailer::make(const std::string& key, const Source& src, int size,
                                       const ReadAt& read, const StillWanted& wanted) {
    if (auto cached = cache_.Get(key)) return std::move(*cached);
    if (auto record = cache_.GetFailure(key)) {
        if (auto problem = problemOf(*record)) return std::unexpected(std::move(*problem));
    }
    auto keep = [&](Outcome<std::string> outcome) {
        if (outcome) {
            cache_.Put(key, *outcome);
        } else if (keepable(outcome)) {
            cache_.PutFailure(key, recordOf(outcome.error()));
        }
        return outcome;
    };

    // What making it costs, from the header: a picture that cannot fit the
    // budget is refused before anything is waited for or read in full.
    char start[kStartBytes] = {};
    auto n = read(start, sizeof start, 0);
    if (!n) return std::unexpected(Problem{Failure::kInternal, n.error().Message()});
    const std::string_view head(start, *n);
    const auto format = Sniff(head.substr(0, kSniffBytes));
    if (!format && IsVideo(head)) return keep(poster(src, size, read, wanted));
    if (!format) return keep(std::unexpected(Problem{Failure::kUndecodable, "not a picture"}));
    // Of a camera's raw file only the preview is read.
    if (*format != Format::kRaw && src.size > kMaxFileBytes) {
        return keep(std::unexpected(Problem{Failure::kTooLarge, "file too large"}));
    }
    std::uint64_t cost = 0;
    Part part;
    {
        // A JPEG's scans are counted as far as the head goes, and the
        // containers keep their metadata at the start; the other formats'
        // headers are short (a BMP's, the longest, 150 bytes).
        const bool container = *format != Format::kPng && *format != Format::kGif &&
                               *format != Format::kBmp && *format != Format::kWebp;
        const std::uint64_t headBytes = container ? kHeadBytes : 512;
        auto head = readAll(read, std::min<std::uint64_t>(src.size, headBytes));
        if (!head) return std::unexpected(head.error());
        auto located = Locate(*head, src.size, [&](std::uint64_t offset, std::size_t n) {
            return readAll(read, std::min<std::uint64_t>(n, src.size - offset), offset);
        });
        if (!located) return keep(std::unexpected(located.error()));
        part = *located;
        if (part.length > kMaxFileBytes) {
            return keep(std::unexpected(Problem{Failure::kTooLarge, "file too large"}));
        }
        if (part.offset != 0) {
            head = readAll(read, std::min<std::uint64_t>(part.length, kHeadBytes), part.offset);
            if (!head) return std::unexpected(head.error());
        }
        auto bytes = MakeBytes(*head, size);
        if (!bytes) return keep(std::unexpected(bytes.error()));
        cost = *bytes;
    }
    const std::uint64_t need = part.length + cost;
    if (need > budget_) {
        return keep(std::unexpected(Problem{Failure::kTooLarge, "picture too large"}));
    }
    if (cost > kBombFloorBytes && cost / kMaxExpansion > part.length) {
        return keep(std::unexpected(Problem{Failure::kTooLarge, "picture too large for its file"}));
    }
    if (auto room = acquire(need, wanted); !room) return std::unexpected(room.error());
    Held held{*this, need};
    if (wanted && !wanted()) return std::unexpected(Problem{Failure::kGone, "no longer wanted"});

    auto data = readAll(read, part.length, part.offset);
    if (!data) return std::unexpected(data.error());
    return keep(Make(*data, size, cost, part.orientation));
}

Outcome<std::string> Thumbnailer::poster(const Source& src, int size, const ReadAt& read,
                                         const StillWanted& wanted) {
    // Opening the video tells its frame size; decoding it takes more room.
    if (auto room = acquire(kVideoOpenBytes, wanted); !room) return std::unexpected(room.error());
    Held held{*this, kVideoOpenBytes};
    if (wanted && !wanted()) return std::unexpected(Problem{Failure::kGone, "no longer wanted"});
    auto reserve = [&](std::uint64_t bytes) -> Outcome<void> {
        if (held.bytes + bytes > budget_) {
            return std::unexpected(Problem{Failure::kTooLarge, "video too large"});
        }
        if (auto room = acquire(bytes, wanted, false); !room) return room;
        held.bytes += bytes;
        return {};
    };
    const VideoInput in{read, src.size, [&] { return wanted && !wanted(); },
                        std::chrono::steady_clock::now() + kPosterTime};
    return MakePoster(in, size, reserve);
}

Outcome<void> Thumbnailer::acquire(std::uint64_t bytes, const StillWanted& wanted, bool slot) {
    const auto deadline = std::chrono::steady_clock::now() + kRoomWait;
    std::unique_lock lock(mu_);
    auto room = [&] { return (!slot || free_ > 0) && used_ + bytes <= budget_; };
    while (!room()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(Problem{Failure::kBusy, "no room for another thumbnail"});
        }
        changed_.wait_for(lock, kPoll);
        if (wanted && !room()) {
            lock.unlock();
            const bool still = wanted();
            lock.lock();
            if (!still) return std::unexpected(Problem{Failure::kGone, "no longer wanted"});
        }
    }
    if (slot) --free_;
    used_ += bytes;
    return {};
}

Thumbnailer::Held::~Held() { t.release(bytes); }

void Thumbnailer::release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mu_);
        ++free_;
        used_ -= bytes;
    }
    changed_.notify_all();
}

}  // namespace thumb
