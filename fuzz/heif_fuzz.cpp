// The HEIF and AVIF container reader (the primary image's size) and the
// decoding behind it, as the thumbnailer uses them.
//
// Input: a HEIF or AVIF file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "thumb/codec.h"
#include "thumb/containers.h"
#include "thumb/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view file(reinterpret_cast<const char*>(data), size);
    if (auto dims = thumb::HeifDimensions(file)) {
        if (dims->first <= 0 || dims->second <= 0) std::abort();
    }
    // Within libFuzzer's memory limit: pictures up to about 4 megapixels.
    auto made = thumb::Make(file, 64, 64ull << 20);
    if (made && !made->starts_with("\xFF\xD8")) std::abort();
    return 0;
}
