#pragma once

// Thumbnails kept on disk between runs, in a folder of their own.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace thumb {

// One file per key in `dir`: "<key>.jpg" for a thumbnail, "<key>.fail" for
// why a file has none (so that a damaged or hostile picture is not decoded
// again on every request). The folder is bounded: once its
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

    // The failure record stored for `key`: a short text, never empty.
    std::optional<std::string> GetFailure(std::string_view key) const;
    // Stores `record` (not empty) as the failure for `key`, as Put does.
    void PutFailure(std::string_view key, std::string_view record);

 private:
    std::string pathOf(std::string_view key, std::string_view suffix) const;
    std::optional<std::string> read(std::string_view key, std::string_view suffix) const;
    void write(std::string_view key, std::string_view suffix, std::string_view bytes);
    // Removes the oldest files when the folder has grown past the limit.
    void trimLocked(std::uint64_t added);

    const std::string dir_;
    const std::uint64_t limit_;
    std::mutex mu_;
    std::optional<std::uint64_t> total_;  // bytes in dir_, once counted
};

}  // namespace thumb
