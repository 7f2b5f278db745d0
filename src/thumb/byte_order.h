#pragma once

// Integers of a file's structures in either byte order. The caller checks
// that the bytes are there.

#include <cstdint>
#include <string_view>

namespace thumb {

// `n` bytes at `at`, most significant first.
inline std::uint64_t BigEndian(std::string_view d, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(d[at + i]);
    return v;
}

// `n` bytes at `at`, least significant first.
inline std::uint64_t LittleEndian(std::string_view d, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(d[at + i]);
    return v;
}

// A TIFF structure (an EXIF block, a camera's raw file): integers in the byte
// order it declares, every offset checked with Has first.
class Tiff {
 public:
    explicit Tiff(std::string_view data) : d_(data) {}

    // Reads the byte-order mark and the magic number 42.
    bool ReadOrder() {
        if (d_.size() < 8) return false;
        if (d_.substr(0, 2) == "II") {
            little_ = true;
        } else if (d_.substr(0, 2) != "MM") {
            return false;
        }
        return U16(2) == 42;
    }
    bool Has(std::size_t offset, std::size_t n) const {
        return offset <= d_.size() && n <= d_.size() - offset;
    }
    // The caller checks Has(offset, 2 or 4) first.
    std::uint32_t U16(std::size_t offset) const {
        auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(byte(offset + i)); };
        return little_ ? b(0) | b(1) << 8 : b(0) << 8 | b(1);
    }
    std::uint32_t U32(std::size_t offset) const {
        return little_ ? U16(offset) | U16(offset + 2) << 16 : U16(offset) << 16 | U16(offset + 2);
    }
    std::string_view Data() const { return d_; }

 private:
    std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(d_[i]); }
    std::string_view d_;
    bool little_ = false;
};

}  // namespace thumb
