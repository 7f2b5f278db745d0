// Video posters: the container sniffing, the demuxer and decoders reached
// through the program's own I/O callbacks (reads and seeks anywhere, past
// the end included), the poster's scaling and encoding, and the length read
// back from the poster. FFmpeg's parsers are exercised, not instrumented.
//
// Input: the video file; its length picks the poster size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "thumb/video.h"

namespace {

// Every input ends within this; a stalled demuxer is what the deadline is for.
constexpr std::chrono::milliseconds kTime{500};
constexpr std::uint64_t kBudget = 64ull << 20;

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int posterSize = 1 + static_cast<int>(size % 256);
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    if (!thumb::IsVideo(file.substr(0, thumb::kVideoSniffBytes))) return 0;
    thumb::ReadAt read = [&](char* buf, std::size_t n,
                             std::uint64_t off) -> base::Result<std::size_t> {
        if (off >= file.size()) return 0;
        const std::size_t k = std::min<std::size_t>(n, file.size() - off);
        std::copy_n(file.data() + off, k, buf);
        return k;
    };
    const thumb::VideoInput in{read, file.size(), {}, std::chrono::steady_clock::now() + kTime};
    auto reserve = [](std::uint64_t bytes) -> thumb::Outcome<void> {
        if (bytes > kBudget) return std::unexpected(thumb::Problem{thumb::Failure::kTooLarge, ""});
        return {};
    };
    auto jpeg = thumb::MakePoster(in, posterSize, reserve);
    if (jpeg) {
        Check(jpeg->starts_with("\xFF\xD8"));
        if (auto seconds = thumb::PosterSeconds(*jpeg)) Check(!seconds->empty());
    } else {
        Check(jpeg.error().failure != thumb::Failure::kInternal &&
              jpeg.error().failure != thumb::Failure::kGone);
    }
    return 0;
}
