#pragma once

// Pure parts of serving content: byte ranges, HTTP dates and the conditional
// request rules. No I/O, so they can be tested and fuzzed on their own.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

enum class RangeError {
    kInvalid,    // not a byte-range header we understand
    kNoOverlap,  // well formed, but no range lies inside the content
};

// Parses a "Range" header value against content of `size` bytes. An empty
// header gives no ranges. Ranges that start past the end are dropped; when
// that leaves none, kNoOverlap. Ends past the content are clipped; a suffix
// longer than the content covers all of it; a zero-length suffix never
// overlaps.
std::expected<std::vector<ByteRange>, RangeError> ParseRange(std::string_view header,
                                                             std::uint64_t size);

// Several ranges are answered part by part from the file only while that
// costs no more than the file itself: at most this many parts (each is a
// separate send and a part header), and none overlapping another, so that a
// request cannot multiply the bytes it costs.
constexpr std::size_t kMaxRanges = 16;

// True when `ranges` of content of `size` bytes may be answered as asked: at
// most kMaxRanges, each inside the content, and no two sharing a byte once
// sorted by start (adjacent ranges do not overlap), so together never more
// than the content. Otherwise the whole content is the answer.
bool RangesServable(std::span<const ByteRange> ranges, std::uint64_t size);

// "bytes first-last/size".
std::string ContentRange(const ByteRange& r, std::uint64_t size);

// An HTTP date (IMF-fixdate, the obsolete RFC 850 form or asctime) as whole
// seconds since the Unix epoch; nullopt when it is none of those.
std::optional<std::int64_t> ParseHTTPDate(std::string_view text);
// The IMF-fixdate form: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate(std::int64_t unixSeconds);

// The outcome of one precondition header: absent/ignored, holds, fails.
enum class Cond { kNone, kTrue, kFalse };

// Header checks against a modification time in whole seconds; a time of 0
// means "unknown", which disables date comparisons. `isGetOrHead` tells
// whether the request method is GET or HEAD. No entity tags are ever sent,
// so only the "*" form of If-Match/If-None-Match can match.
Cond CheckIfMatch(std::string_view ifMatch);
Cond CheckIfUnmodifiedSince(std::string_view value, std::int64_t modTime);
Cond CheckIfNoneMatch(std::string_view ifNoneMatch);
Cond CheckIfModifiedSince(std::string_view value, std::int64_t modTime, bool isGetOrHead);
// kTrue when the Range header applies, kFalse when the whole content must be
// sent instead, kNone when there is no If-Range to consider.
Cond CheckIfRange(std::string_view ifRange, std::int64_t modTime, bool isGetOrHead);

}  // namespace http
