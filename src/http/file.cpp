// The platform-neutral part of File: ownership of the handle. Opening,
// reading and closing are in file_linux.cpp and file_windows.cpp.

#include "http/file.h"

#include <utility>

namespace http {

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      size_(other.size_),
      modTime_(other.modTime_),
      isDir_(other.isDir_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        size_ = other.size_;
        modTime_ = other.modTime_;
        isDir_ = other.isDir_;
    }
    return *this;
}

File::~File() { close(); }

}  // namespace http
