/*
 * Keeps thumbnails and failure records as one file per key in a folder, bounded by a byte limit.
 * write puts the bytes in a randomly named temporary file, then renames it to the final name. Get
 * and GetFailure refuse files that lack their end markers. After each successful store, trimLocked
 * runs under mu_: it adds the size to a running total, and relists the folder only when that total
 * would pass the limit. Relisting deletes the oldest files until three quarters of the limit
 * remain.
 */
#include "thumb/cache.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "base/fs.h"

namespace thumb {

namespace stdfs = std::filesystem;

Cache::Cache(std::string dir, std::uint64_t limitBytes)
    : dir_(std::move(dir)), limit_(limitBytes) {}

namespace {

// A failure record ends with this line, so that one cut short by a crash is
// not taken for a shorter one.
constexpr std::string_view kRecordEnd = "\n.\n";

}  // namespace

std::string Cache::pathOf(std::string_view key, std::string_view suffix) const {
    return base::fs::FromPath(base::fs::ToPath(dir_) / (std::string(key) + std::string(suffix)));
}

std::optional<std::string> Cache::read(std::string_view key, std::string_view suffix) const {
    // Opened at the end so that tellg gives the size; a missing or unopenable file gives 0.
    std::ifstream in(base::fs::ToPath(pathOf(key, suffix)), std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    // An empty file counts as missing.
    if (size <= 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.seekg(0) || !in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

std::optional<std::string> Cache::Get(std::string_view key) const {
    auto jpeg = read(key, ".jpg");
    // Entries are not synced to disk (they can be made again), so a crash
    // may leave one cut short: only a whole JPEG counts.
    if (!jpeg || !jpeg->starts_with("\xFF\xD8") || !jpeg->ends_with("\xFF\xD9")) {
        return std::nullopt;
    }
    return jpeg;
}

std::optional<std::string> Cache::GetFailure(std::string_view key) const {
    auto record = read(key, ".fail");
    // A record that is only the end marker would come out empty, which GetFailure never returns;
    // "bad header\n.\n" comes back as "bad header".
    if (!record || !record->ends_with(kRecordEnd) || record->size() == kRecordEnd.size()) {
        return std::nullopt;
    }
    record->resize(record->size() - kRecordEnd.size());
    return record;
}

void Cache::Put(std::string_view key, std::string_view jpeg) { write(key, ".jpg", jpeg); }

void Cache::PutFailure(std::string_view key, std::string_view record) {
    write(key, ".fail", std::string(record) + std::string(kRecordEnd));
}

void Cache::write(std::string_view key, std::string_view suffix, std::string_view bytes) {
    std::error_code ec;
    const stdfs::path dir = base::fs::ToPath(dir_);
    // A failure here is not acted on; it shows when the temporary file cannot be written.
    stdfs::create_directories(dir, ec);
    const stdfs::path final = base::fs::ToPath(pathOf(key, suffix));
    stdfs::path tmp = final;
    // The random suffix keeps concurrent writers of one key, in this process or others, from
    // sharing a temporary file.
    tmp += ".tmp-" + std::to_string(std::random_device()());
    {
        std::ofstream out(tmp, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed write or flush leaves neither the temporary file nor a new entry behind.
        if (!out.flush()) {
            stdfs::remove(tmp, ec);
            return;
        }
    }
    stdfs::rename(tmp, final, ec);
    if (ec) {
        stdfs::remove(tmp, ec);
        return;
    }
    // Only stores that reach their final name are counted; the lock guards this object's running
    // total.
    std::lock_guard lock(mu_);
    trimLocked(bytes.size());
}

void Cache::trimLocked(std::uint64_t added) {
    // After a first count, a store that keeps the sum within the limit only adds: limit 10000,
    // total 9000 and 1000 added gives 10000 without listing.
    if (total_ && *total_ + added <= limit_) {
        *total_ += added;
        return;
    }
    // Count the folder afresh: at start, and whenever the limit is passed
    // (other processes and leftovers of a crash count too).
    struct Entry {
        stdfs::file_time_type time;
        std::uint64_t size;
        stdfs::path path;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    // Every entry is listed, other writers' temporary files included; one whose size or time
    // cannot be read is neither counted nor removed.
    for (stdfs::directory_iterator it(base::fs::ToPath(dir_), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code e1, e2;
        const auto size = it->file_size(e1);
        const auto time = it->last_write_time(e2);
        if (e1 || e2) continue;
        entries.push_back({time, size, it->path()});
        total += size;
    }
    if (total > limit_) {
        std::ranges::sort(entries, {}, &Entry::time);
        // Frees down to three quarters of the limit: a limit of 10000 gives 7500, so the next
        // stores take the fast path.
        const std::uint64_t target = limit_ - limit_ / 4;
        for (const Entry& e : entries) {
            if (total <= target) break;
            // A file that cannot be removed keeps its size in the total.
            if (stdfs::remove(e.path, ec)) total -= e.size;
        }
    }
    // The fresh count replaces the running total and already holds `added`, since the file was
    // renamed before the listing.
    total_ = total;
}

}  // namespace thumb
