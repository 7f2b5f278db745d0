#pragma once

// Points in time as RFC 3339 text: "2025-03-14T09:26:53.5897932+01:00", up to
// nine fractional digits with trailing zeros dropped, "Z" for a zero offset.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::time {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant together with the zone offset it is shown in. Whole seconds and
// nanoseconds are kept apart so that every year 0000 to 9999 fits.
struct Time {
    std::chrono::sys_seconds seconds{};  // UTC
    uint32_t nanos = 0;                  // 0 to 999,999,999
    int offset_seconds = 0;              // east of UTC

    friend bool operator==(const Time&, const Time&) = default;
};

// The current time in the local zone.
Time Now();
// `t` in the local zone at that instant.
Time Local(SysNanos t);
Time Local(std::filesystem::file_time_type t);

std::string FormatRFC3339(const Time& t);
void AppendRFC3339(std::string& out, const Time& t);

// Parses RFC 3339 (fraction optional; digits beyond nine are dropped).
// FormatRFC3339 gives back the same text for every text it wrote.
Result<Time> ParseRFC3339(std::string_view text);

// The local zone's offset from UTC, in seconds, at instant `t` (platform).
int LocalOffset(std::chrono::sys_seconds t);

}  // namespace base::time
