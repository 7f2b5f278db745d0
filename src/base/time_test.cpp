/*
 * Tests RFC 3339 parsing and formatting. Canonical texts come back unchanged after a parse and a
 * format, and the instant and the offset are read separately. Malformed text is refused, and Local
 * attaches the zone offset of the given instant.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace base::time {
namespace {

TEST(RFC3339, CanonicalTextRoundTrips) {
    // Each text is already in formatted shape, with no trailing fraction zeros and "Z" only for a
    // zero offset, so "+00:00" cannot appear here; years 0001 and 9999 and a time before 1970 are
    // included.
    for (const char* text : {
             "2025-03-14T09:26:53.5897932+01:00",
             "2025-03-14T08:26:53Z",
             "2025-03-14T08:26:53.000000001Z",
             "2025-03-14T08:26:53.123456789-09:30",
             "2024-02-29T23:59:59.9+14:00",
             "1969-12-31T23:59:59.5-00:01",
             "0001-01-01T00:00:00Z",
             "9999-12-31T23:59:59.999999999+05:45",
         }) {
        SCOPED_TRACE(text);
        auto t = ParseRFC3339(text);
        ASSERT_TRUE(t) << t.error().Message();
        EXPECT_EQ(FormatRFC3339(*t), text);
    }
}

TEST(RFC3339, ParsesTheInstantAndTheOffset) {
    auto t = ParseRFC3339("2025-03-14T09:26:53.5+01:00").value();
    auto z = ParseRFC3339("2025-03-14T08:26:53.500Z").value();
    EXPECT_EQ(t.seconds, z.seconds);
    EXPECT_EQ(t.nanos, 500000000u);
    EXPECT_EQ(t.offset_seconds, 3600);
    EXPECT_EQ(z.offset_seconds, 0);
    EXPECT_EQ(FormatRFC3339(z), "2025-03-14T08:26:53.5Z");  // trailing zeros dropped
    EXPECT_EQ(FormatRFC3339(ParseRFC3339("2025-03-14T08:26:53+00:00").value()),
              "2025-03-14T08:26:53Z");
    // Lower-case "t" and "z" are accepted, and the tenth fractional digit is dropped, not rounded.
    EXPECT_EQ(ParseRFC3339("2025-03-14t08:26:53.1234567891z").value().nanos, 123456789u);
}

TEST(RFC3339, RejectsMalformedText) {
    // Besides bad fields, these include a missing offset, a "." with no digits, a one-digit offset
    // hour, trailing text and a sign before the year.
    for (const char* text :
         {"", "2025-03-14", "2025-03-14T08:26:53", "2025-03-14 08:26:53Z", "2025-02-29T00:00:00Z",
          "2025-13-01T00:00:00Z", "2025-03-14T24:00:00Z", "2025-03-14T08:60:00Z",
          "2025-03-14T08:26:60Z", "2025-03-14T08:26:53.Z", "2025-03-14T08:26:53+1:00",
          "2025-03-14T08:26:53+01:00x", "2025-03-14T08:26:53+24:00", "+2025-03-14T08:26:53Z"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseRFC3339(text));
    }
}

TEST(Local, UsesTheZoneOffsetOfTheInstant) {
    const auto instant = std::chrono::sys_seconds(std::chrono::seconds(1741944413));
    Time t = Local(SysNanos(instant) + std::chrono::nanoseconds(7));
    EXPECT_EQ(t.seconds, instant);
    EXPECT_EQ(t.nanos, 7u);
    EXPECT_EQ(t.offset_seconds, LocalOffset(instant));
    // The clock time and the offset are both shifted by the same whole minutes, so parsing the
    // text back gives the same UTC second.
    EXPECT_EQ(ParseRFC3339(FormatRFC3339(t)).value().seconds, instant);
}

}  // namespace
}  // namespace base::time
