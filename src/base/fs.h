#pragma once

// File-system helpers over UTF-8 path text. On Windows the text is converted
// to and from UTF-16; on Linux names are bytes and pass unchanged (they need
// not be valid UTF-8).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace base::fs {

std::filesystem::path ToPath(std::string_view utf8);
// Windows: unpaired surrogates become U+FFFD.
std::string FromPath(const std::filesystem::path& p);

struct FileInfo {
    bool is_dir = false;
    int64_t size = 0;  // 0 for folders
    time::Time mod_time;
};

// Information about `path`, following links. The error keeps the OS code.
Result<FileInfo> Stat(std::string_view path);

// Creates `dir` and its missing parents (permission bits 0755).
Status MkdirAll(std::string_view dir);

Result<std::string> ReadFile(std::string_view path);

// Writes `data` to a temporary file beside `path` and renames it into place
// (permission bits 0644), so readers see the old or the new content, never a
// truncated file. On failure the old file is untouched and no debris is left.
Status WriteFileAtomic(std::string_view path, std::string_view data);

}  // namespace base::fs
