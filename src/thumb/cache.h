#pragma once

// Thumbnails kept on disk between runs, in a folder of their own.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace thumb {

// One file per key, "<key>.jpg", in `dir`. The folder is bounded: once its
// files add up to more than `limitBytes`, the oldest are removed until a
// quarter of the limit is free again. Thread-safe; any number of Cache
// objects may share a folder, as may several processes.
class Cache {
 public:
    // `dir` is created on the first Put. `key` must be a file-name-safe word.
    Cache(std::string dir, std::uint64_t limitBytes);

    // The stored JPEG for `key`; nothing when absent or torn.
    std::optional<std::string> Get(std::string_view key) const;
    // Stores `jpeg` under `key` (temporary file, then rename). Best effort: a
    // thumbnail that cannot be stored is simply made again next time.
    void Put(std::string_view key, std::string_view jpeg);

 private:
    std::string pathOf(std::string_view key) const;
    // Removes the oldest files when the folder has grown past the limit.
    void trimLocked(std::uint64_t added);

    const std::string dir_;
    const std::uint64_t limit_;
    std::mutex mu_;
    std::optional<std::uint64_t> total_;  // bytes in dir_, once counted
};

}  // namespace thumb
