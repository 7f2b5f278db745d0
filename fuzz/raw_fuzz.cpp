// A camera raw file's image directories (where its JPEG previews lie), the
// choice of the preview and the thumbnail made of it.
//
// Input: a TIFF-structured raw file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "thumb/containers.h"
#include "thumb/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    for (const thumb::Stretch& s : thumb::RawJpegs(file, file.size())) {
        if (s.offset > file.size() || s.length > file.size() - s.offset) std::abort();
    }
    auto part = thumb::Locate(file, file.size(), [&](std::uint64_t offset, std::size_t n) {
        return thumb::Outcome<std::string>(std::string(file.substr(offset, n)));
    });
    if (part && (part->offset > file.size() || part->length > file.size() - part->offset)) {
        std::abort();
    }
    auto made = thumb::Make(file, 64, 64ull << 20);
    if (made && !made->starts_with("\xFF\xD8")) std::abort();
    return 0;
}
