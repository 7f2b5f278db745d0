/*
 * Table tests for the pure helpers of range.h: parsing Range headers into clipped byte ranges or
 * an error, deciding whether several ranges may be sent as asked, the Content-Range form, the
 * three HTTP date forms and their round trip through the formatter, and each precondition check
 * against same, older, newer, unknown and malformed inputs. SCOPED_TRACE names the row that
 * failed.
 */
#include "http/range.h"

#include <gtest/gtest.h>

namespace http {
namespace {

using Ranges = std::vector<ByteRange>;

// Expected ranges are given as start and length, so bytes=2-1000 on 10 bytes expects {2, 8}: the
// end is clipped to the last byte, 9.
TEST(ParseRange, Table) {
    struct Row {
        std::string_view header;
        std::uint64_t size;
        std::expected<Ranges, RangeError> want;
    };
    const auto invalid = std::unexpected(RangeError::kInvalid);
    const auto noOverlap = std::unexpected(RangeError::kNoOverlap);
    // Rows cover clipping (bytes=-30 of 10 bytes is all ten), spaces and blank list items being
    // skipped, ranges past the end dropped or, when none is left, kNoOverlap, and malformed forms:
    // a reversed range, a sign, a missing dash, the wrong unit or case, and 18446744073709551616,
    // one more than the largest uint64, which must fail rather than wrap.
    const Row rows[] = {
        {"", 100, Ranges{}},
        {"bytes=0-99", 1000, Ranges{{0, 100}}},
        {"bytes=0-0", 10, Ranges{{0, 1}}},
        {"bytes=5-", 10, Ranges{{5, 5}}},
        {"bytes=-3", 10, Ranges{{7, 3}}},
        {"bytes=-30", 10, Ranges{{0, 10}}},
        {"bytes=2-1000", 10, Ranges{{2, 8}}},
        {"bytes=0-1,4-5", 10, Ranges{{0, 2}, {4, 2}}},
        {"bytes= 0-1 , 4-5 ,", 10, Ranges{{0, 2}, {4, 2}}},
        {"bytes=0-1,20-30", 10, Ranges{{0, 2}}},  // one past the end is dropped
        {"bytes=,", 10, Ranges{}},
        {"bytes=10-", 10, noOverlap},
        {"bytes=10-20,30-", 10, noOverlap},
        {"bytes=-0", 10, noOverlap},
        {"bytes=0-", 0, noOverlap},
        {"bytes=-5", 0, noOverlap},
        {"bytes=5-4", 10, invalid},
        {"bytes=a-b", 10, invalid},
        {"bytes=1", 10, invalid},
        {"bytes=-", 10, invalid},
        {"bytes=--1", 10, invalid},
        {"bytes=+1-2", 10, invalid},
        {"bytes=18446744073709551616-", 10, invalid},
        {"items=0-1", 10, invalid},
        {"Bytes=0-1", 10, invalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        EXPECT_EQ(ParseRange(row.header, row.size), row.want);
    }
}

// Both sets hold 5-byte ranges every 10 bytes; the last of seventeen is 160-164, still inside 200
// bytes, so only the count of 17 makes it unservable.
TEST(RangesServable, Table) {
    Ranges sixteen, seventeen;
    for (std::uint64_t i = 0; i < 17; ++i) {
        if (i < 16) sixteen.push_back({i * 10, 5});
        seventeen.push_back({i * 10, 5});
    }
    struct Row {
        std::string_view label;
        Ranges ranges;
        std::uint64_t size;
        bool want;
    };
    // Overlaps show only once the ranges are sorted: in {6,2},{0,3},{2,2} the ranges 0-2 and 2-3
    // share byte 2, while {0,5},{5,5} only touch.
    const Row rows[] = {
        {"none", {}, 10, true},
        {"one, the whole content", {{0, 10}}, 10, true},
        {"two apart", {{0, 2}, {5, 2}}, 10, true},
        {"adjacent", {{0, 5}, {5, 5}}, 10, true},
        {"adjacent, out of order", {{5, 5}, {0, 5}}, 10, true},
        {"sixteen", sixteen, 200, true},
        {"seventeen", seventeen, 200, false},
        {"one byte shared", {{0, 5}, {4, 6}}, 10, false},
        {"shared, out of order", {{6, 2}, {0, 3}, {2, 2}}, 10, false},
        {"the same twice", {{0, 1}, {0, 1}}, 10, false},
        {"one inside another", {{0, 10}, {3, 1}}, 10, false},
        {"past the end", {{8, 5}}, 10, false},
        {"starting past the end", {{11, 1}}, 10, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(RangesServable(row.ranges, row.size), row.want);
    }
}

TEST(ContentRange, Form) {
    EXPECT_EQ(ContentRange({0, 100}, 1000), "bytes 0-99/1000");
    EXPECT_EQ(ContentRange({9, 1}, 10), "bytes 9-9/10");
}

// The bad inputs use UTC instead of GMT, a day that does not exist, hour 24, a one-digit day and
// an unknown weekday; each must give nullopt.
TEST(HTTPDate, ParsesTheThreeFormsAndFormatsTheFirst) {
    const std::int64_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
    EXPECT_EQ(ParseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"), t);
    EXPECT_EQ(ParseHTTPDate("Sun Nov  6 08:49:37 1994"), t);
    EXPECT_EQ(FormatHTTPDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(FormatHTTPDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHTTPDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    for (std::int64_t s : {std::int64_t(1), std::int64_t(1700000000), std::int64_t(4102444799)}) {
        EXPECT_EQ(ParseHTTPDate(FormatHTTPDate(s)), s);
    }
    for (std::string_view bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC",
                                 "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:49:37 GMT",
                                 "Sun, 6 Nov 1994 08:49:37 GMT", "Xyz, 06 Nov 1994 08:49:37 GMT"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ParseHTTPDate(bad), std::nullopt);
    }
}

TEST(Preconditions, DatesComparedInWholeSeconds) {
    const std::int64_t mod = 784111777;
    const std::string same = FormatHTTPDate(mod);
    const std::string before = FormatHTTPDate(mod - 1);
    const std::string after = FormatHTTPDate(mod + 1);

    // A date equal to or later than the modification time means not modified (kFalse); only an
    // earlier date holds.
    EXPECT_EQ(CheckIfModifiedSince(same, mod, true), Cond::kFalse);
    EXPECT_EQ(CheckIfModifiedSince(after, mod, true), Cond::kFalse);
    EXPECT_EQ(CheckIfModifiedSince(before, mod, true), Cond::kTrue);
    EXPECT_EQ(CheckIfModifiedSince(same, mod, false), Cond::kNone);  // POST and friends
    EXPECT_EQ(CheckIfModifiedSince(same, 0, true), Cond::kNone);     // time unknown
    EXPECT_EQ(CheckIfModifiedSince("garbage", mod, true), Cond::kNone);

    EXPECT_EQ(CheckIfUnmodifiedSince(same, mod), Cond::kTrue);
    EXPECT_EQ(CheckIfUnmodifiedSince(before, mod), Cond::kFalse);
    EXPECT_EQ(CheckIfUnmodifiedSince("", mod), Cond::kNone);

    // No entity tag is ever sent, so a listed tag never matches: If-Match fails and If-None-Match
    // holds.
    EXPECT_EQ(CheckIfMatch(""), Cond::kNone);
    EXPECT_EQ(CheckIfMatch("*"), Cond::kTrue);
    EXPECT_EQ(CheckIfMatch("\"abc\""), Cond::kFalse);
    EXPECT_EQ(CheckIfNoneMatch("*"), Cond::kFalse);
    EXPECT_EQ(CheckIfNoneMatch("\"abc\", W/\"x\""), Cond::kTrue);
}

TEST(CheckIfRange, Table) {
    const std::int64_t mod = 784111777;
    struct Row {
        std::string ifRange;
        std::int64_t modTime;
        bool getOrHead;
        Cond want;
    };
    // If-Range holds only for an exact date match on GET or HEAD; an unknown time (0), any entity
    // tag or an unparsable value gives kFalse, so the whole content is sent, while other methods
    // give kNone.
    const Row rows[] = {
        {"", mod, true, Cond::kNone},
        {FormatHTTPDate(mod), mod, true, Cond::kTrue},
        {FormatHTTPDate(mod), mod, false, Cond::kNone},
        {FormatHTTPDate(mod - 1), mod, true, Cond::kFalse},
        {FormatHTTPDate(mod + 1), mod, true, Cond::kFalse},  // only an exact match holds
        {FormatHTTPDate(mod), 0, true, Cond::kFalse},
        {"\"etag\"", mod, true, Cond::kFalse},
        {"W/\"etag\"", mod, true, Cond::kFalse},
        {"not a date", mod, true, Cond::kFalse},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ifRange);
        EXPECT_EQ(CheckIfRange(row.ifRange, row.modTime, row.getOrHead), row.want);
    }
}

}  // namespace
}  // namespace http
