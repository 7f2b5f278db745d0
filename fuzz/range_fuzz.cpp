// Range, If-Range and HTTP date handling.
//
// Input: one byte that picks the content size, then the header text (also
// read as a date).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/range.h"

namespace {

constexpr std::uint64_t kSizes[] = {0,    1, 2, 10, 100, 1000, 4096, 1ull << 32, (1ull << 63) - 1,
                                    ~0ull};

// Dates that FormatHTTPDate writes with a four-digit year.
constexpr std::int64_t kMinDate = -62167219200;  // 0000-01-01
constexpr std::int64_t kMaxDate = 253402300799;  // 9999-12-31 23:59:59

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint64_t contentSize = data[0] < sizeof kSizes / sizeof kSizes[0] * 16
                                    ? kSizes[data[0] % (sizeof kSizes / sizeof kSizes[0])]
                                    : data[0];
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    auto ranges = http::ParseRange(text, contentSize);
    if (text.empty()) Check(ranges && ranges->empty());
    if (ranges) {
        for (const auto& r : *ranges) {
            // Every range is non-empty and lies inside the content.
            Check(r.length > 0);
            Check(r.start < contentSize);
            Check(r.length <= contentSize - r.start);
            std::string cr = http::ContentRange(r, contentSize);
            Check(cr == "bytes " + std::to_string(r.start) + "-" +
                            std::to_string(r.start + r.length - 1) + "/" +
                            std::to_string(contentSize));
        }
    } else if (ranges.error() == http::RangeError::kNoOverlap) {
        Check(!text.empty());
    }

    auto t = http::ParseHTTPDate(text);
    if (t && *t >= kMinDate && *t <= kMaxDate) {
        // The canonical form of a parsed date reads back as the same time.
        std::string formatted = http::FormatHTTPDate(*t);
        auto back = http::ParseHTTPDate(formatted);
        Check(back && *back == *t);
        Check(http::CheckIfRange(formatted, *t, true) == http::Cond::kTrue);
        Check(http::CheckIfRange(text, *t, true) == http::Cond::kTrue);
        Check(http::CheckIfRange(text, *t, false) == http::Cond::kNone);
        if (*t != 0) {
            Check(http::CheckIfUnmodifiedSince(text, *t) == http::Cond::kTrue);
            Check(http::CheckIfModifiedSince(text, *t, true) != http::Cond::kTrue);
        }
    }
    const std::int64_t modTimes[] = {0, 1, 784111777, t.value_or(-1)};
    for (std::int64_t m : modTimes) {
        http::Cond c = http::CheckIfRange(text, m, true);
        if (text.empty()) Check(c == http::Cond::kNone);
        if (c == http::Cond::kTrue) Check(t && *t == m && m != 0);
        (void)http::CheckIfModifiedSince(text, m, true);
        (void)http::CheckIfUnmodifiedSince(text, m);
    }
    (void)http::CheckIfMatch(text);
    (void)http::CheckIfNoneMatch(text);
    return 0;
}
