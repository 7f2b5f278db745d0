#pragma once

// A file opened for reading, through the platform's own calls so that paths
// are UTF-8 everywhere (wide on Windows) and open failures can be told apart.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace http {

enum class OpenFailure { kNotFound, kAccessDenied, kOther };

// Sorts an error from File::Open into the cases a reply distinguishes.
OpenFailure ClassifyOpenError(const base::Error& e);

// Owns one open handle; closed on destruction. Reads are positional, so one
// File may be read from several places without shared state.
class File {
 public:
    // Opens `utf8Path` for reading. Other processes may still read, write,
    // rename or delete the file while it is open.
    static base::Result<File> Open(std::string_view utf8Path);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    std::uint64_t Size() const { return size_; }
    bool IsDirectory() const { return isDir_; }
    // Modification time in whole seconds since the Unix epoch (rounded down).
    std::int64_t ModTime() const { return modTime_; }

    // Reads up to `size` bytes at `offset`; 0 at the end of the file.
    base::Result<std::size_t> ReadAt(char* buf, std::size_t size, std::uint64_t offset) const;

    // A second handle on the same open file, so that a reply can send it
    // after the handler that opened it has returned.
    base::Result<File> Duplicate() const;

    // The OS handle (a descriptor on Linux, a HANDLE on Windows).
    std::intptr_t NativeHandle() const { return handle_; }

 private:
    File() = default;
    void close();

    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t modTime_ = 0;
    bool isDir_ = false;
};

}  // namespace http
