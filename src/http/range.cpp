/*
 * Parses Range headers into byte ranges clipped to the resource size, checks that a set of ranges
 * can be served, and formats Content-Range values. It also reads and writes HTTP dates as seconds
 * since 1970 UTC and turns conditional request headers into Cond values. Date parsing checks fixed
 * field positions, then assemble converts to days and back to reject impossible dates; formatting
 * converts a day count to a civil date and weekday.
 */
#include "http/range.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace http {

namespace {

std::string_view trimOWS(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Digits only: no sign, no blanks, no overflow.
std::optional<std::uint64_t> parseUint(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    // from_chars rejects a sign or blank at the start and values past 64 bits; the end check
    // rejects trailing bytes, so "12a" fails.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Moves January and February to the end of the previous year, so each year starts in March and
    // its leap day falls last. era is the 400-year cycle of 146097 days, rounded down for negative
    // years. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 4 * 146097
    // + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Inverse of daysFromCivil: shifts to the March-based count, finds the 400-year era and the
    // year within it (the divisions undo the leap-day corrections), then the day of the year and
    // the month counted from March. mp 10 and 11 are January and February, which move to the next
    // year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

int monthIndex(std::string_view s) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (kMonths[i] == s) return static_cast<int>(i) + 1;
    }
    return 0;
}

// Fixed-width decimal field.
bool num(std::string_view s, std::size_t pos, std::size_t width, unsigned& out) {
    if (pos + width > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        char c = s[i];
        // A blank is allowed only as the first character of a two-digit field, so " 6" reads 6;
        // callers that must not accept it check that position themselves.
        if (c == ' ' && i == pos && width == 2) continue;  // asctime pads the day
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

std::optional<std::int64_t> assemble(std::int64_t year, unsigned month, unsigned day, unsigned hh,
                                     unsigned mm, unsigned ss) {
    // ss may be 60 for a leap second.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) {
        return std::nullopt;
    }
    // daysFromCivil does not check the day against the month's length; an overflowing day lands in
    // the next month, and the round trip below detects this.
    std::int64_t days = daysFromCivil(year, month, day);
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    if (m != month || d != day) return std::nullopt;  // 31 Feb and the like
    return days * 86400 + hh * 3600 + mm * 60 + ss;
}

bool clock(std::string_view s, std::size_t pos, unsigned& hh, unsigned& mm, unsigned& ss) {
    // Reads "hh:mm:ss" in eight characters at pos; the last test rejects a blank-padded hour that
    // num would allow.
    return pos + 8 <= s.size() && num(s, pos, 2, hh) && s[pos + 2] == ':' &&
           num(s, pos + 3, 2, mm) && s[pos + 5] == ':' && num(s, pos + 6, 2, ss) && s[pos] != ' ';
}

std::optional<std::int64_t> parseFixdate(std::string_view s) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (s.size() != 29 || s.substr(3, 2) != ", " || s.substr(25) != " GMT") return std::nullopt;
    bool dayOk = false;
    for (auto d : kDays) dayOk |= s.substr(0, 3) == d;
    unsigned day, year, hh, mm, ss;
    int month = monthIndex(s.substr(8, 3));
    // Fields sit at fixed places: weekday 0-2, day 5-6, month 8-10, year 12-15, time 17-24; the
    // s[5] test rejects a padded day.
    if (!dayOk || !month || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[5] == ' ' ||
        !num(s, 5, 2, day) || !num(s, 12, 4, year) || !clock(s, 17, hh, mm, ss)) {
        return std::nullopt;
    }
    return assemble(year, static_cast<unsigned>(month), day, hh, mm, ss);
}

std::optional<std::int64_t> parseRFC850(std::string_view s) {
    // "Sunday, 06-Nov-94 08:49:37 GMT"
    std::size_t comma = s.find(", ");
    // The weekday before the first ", " must be a full name; r then holds "06-Nov-94 08:49:37
    // GMT", 22 characters.
    if (comma == std::string_view::npos) return std::nullopt;
    bool dayOk = false;
    for (auto d : kLongDays) dayOk |= s.substr(0, comma) == d;
    std::string_view r = s.substr(comma + 2);
    if (!dayOk || r.size() != 22 || r[2] != '-' || r[6] != '-' || r[9] != ' ' ||
        r.substr(18) != " GMT" || r[0] == ' ') {
        return std::nullopt;
    }
    unsigned day, yy, hh, mm, ss;
    int month = monthIndex(r.substr(3, 3));
    if (!month || !num(r, 0, 2, day) || !num(r, 7, 2, yy) || !clock(r, 10, hh, mm, ss)) {
        return std::nullopt;
    }
    // Two-digit years 69 to 99 are 1969 to 1999 and 00 to 68 are 2000 to 2068: "94" gives 1994.
    std::int64_t year = yy < 69 ? 2000 + yy : 1900 + yy;
    return assemble(year, static_cast<unsigned>(month), day, hh, mm, ss);
}

std::optional<std::int64_t> parseAsctime(std::string_view s) {
    // "Sun Nov  6 08:49:37 1994"
    if (s.size() != 24 || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[19] != ' ') {
        return std::nullopt;
    }
    // The day field at 8-9 may read " 6".
    bool dayOk = false;
    for (auto d : kDays) dayOk |= s.substr(0, 3) == d;
    unsigned day, year, hh, mm, ss;
    int month = monthIndex(s.substr(4, 3));
    if (!dayOk || !month || !num(s, 8, 2, day) || !clock(s, 11, hh, mm, ss) ||
        !num(s, 20, 4, year)) {
        return std::nullopt;
    }
    return assemble(year, static_cast<unsigned>(month), day, hh, mm, ss);
}

// True when any comma-separated element, blanks trimmed, is exactly "*".
bool listHasStar(std::string_view list) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        if (trimOWS(list.substr(0, comma)) == "*") return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::expected<std::vector<ByteRange>, RangeError> ParseRange(std::string_view header,
                                                             std::uint64_t size) {
    std::vector<ByteRange> ranges;
    // No header means no ranges, returned as an empty list, not an error.
    if (header.empty()) return ranges;
    constexpr std::string_view kPrefix = "bytes=";
    if (!header.starts_with(kPrefix)) return std::unexpected(RangeError::kInvalid);
    header.remove_prefix(kPrefix.size());
    bool noOverlap = false;
    for (;;) {
        std::size_t comma = header.find(',');
        std::string_view part = trimOWS(header.substr(0, comma));
        // Empty elements, such as the one between the commas of "0-1,,2-3", are skipped.
        if (!part.empty()) {
            std::size_t dash = part.find('-');
            if (dash == std::string_view::npos) return std::unexpected(RangeError::kInvalid);
            std::string_view first = trimOWS(part.substr(0, dash));
            std::string_view last = trimOWS(part.substr(dash + 1));
            // Suffix form "-n" asks for the last n bytes, or all of them when n exceeds size. With
            // size 100, "-20" gives {80, 20} and "-500" gives {0, 100}; "-0" or an empty resource
            // cannot be satisfied.
            if (first.empty()) {
                auto n = parseUint(last);
                if (!n) return std::unexpected(RangeError::kInvalid);
                if (*n == 0 || size == 0) {
                    noOverlap = true;
                } else {
                    std::uint64_t len = *n > size ? size : *n;
                    ranges.push_back({size - len, len});
                }
            } else {
                auto start = parseUint(first);
                if (!start) return std::unexpected(RangeError::kInvalid);
                std::optional<std::uint64_t> end;
                if (!last.empty()) {
                    end = parseUint(last);
                    // An end before the start makes the whole header invalid, not merely
                    // unsatisfiable.
                    if (!end || *end < *start) return std::unexpected(RangeError::kInvalid);
                }
                // A start at or past the end cannot be satisfied, but other elements may still be.
                if (*start >= size) {
                    noOverlap = true;
                } else {
                    // An open or overlong end is clipped: with size 100, "90-" and "90-200" both
                    // give {90, 10}.
                    std::uint64_t e = (!end || *end >= size) ? size - 1 : *end;
                    ranges.push_back({*start, e - *start + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    // kNoOverlap only when no element could be satisfied: with size 100, "500-,0-9" gives just {0,
    // 10}.
    if (noOverlap && ranges.empty()) return std::unexpected(RangeError::kNoOverlap);
    return ranges;
}

bool RangesServable(std::span<const ByteRange> ranges, std::uint64_t size) {
    if (ranges.size() > kMaxRanges) return false;
    // Copies into a fixed array so it can sort by start without allocating; the caller's order is
    // left as it is.
    std::array<ByteRange, kMaxRanges> sorted;
    std::copy(ranges.begin(), ranges.end(), sorted.begin());
    auto used = std::span(sorted).first(ranges.size());
    std::ranges::sort(used, {}, &ByteRange::start);
    std::uint64_t end = 0;  // one past the last byte of the ranges so far
    for (const ByteRange& r : used) {
        // Rejects overlap with the range before, such as {0, 10} then {5, 10}, while {0, 10} then
        // {10, 5} passes. The length is compared with size - start, which cannot wrap once start
        // <= size holds, instead of adding start and length.
        if (r.start < end || r.start > size || r.length > size - r.start) return false;
        end = r.start + r.length;
    }
    return true;
}

std::string ContentRange(const ByteRange& r, std::uint64_t size) {
    // The end is inclusive: {90, 10} with size 100 gives "bytes 90-99/100".
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(size);
}

std::optional<std::int64_t> ParseHTTPDate(std::string_view text) {
    // The three forms are tried in this order; the first that parses wins.
    if (auto t = parseFixdate(text)) return t;
    if (auto t = parseRFC850(text)) return t;
    return parseAsctime(text);
}

std::string FormatHTTPDate(std::int64_t t) {
    // Rounds toward minus infinity so secs stays in 0..86399: t = -1 gives day -1 and 86399
    // seconds, 1969-12-31 23:59:59.
    std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    std::int64_t secs = t - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    // % may be negative for negative days, so 7 is added, and day 0 has index 4. For days = -1:
    // (-1 + 7 + 4) % 7 = 3, Wednesday.
    std::int64_t wd = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
    char buf[64];
    // For four-digit years this writes the 29-character form that parseFixdate reads back.
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT",
                  std::string(kDays[static_cast<std::size_t>(wd)]).c_str(), d,
                  std::string(kMonths[m - 1]).c_str(), static_cast<long long>(y),
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60));
    return buf;
}

Cond CheckIfMatch(std::string_view ifMatch) {
    // Only "*" in the list gives kTrue; any other non-empty list gives kFalse, since no entity tag
    // is compared.
    if (trimOWS(ifMatch).empty()) return Cond::kNone;
    return listHasStar(ifMatch) ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfUnmodifiedSince(std::string_view value, std::int64_t modTime) {
    // A zero modTime or an unparseable date leaves the header without effect; otherwise the result
    // is kTrue when the resource is not newer than the date.
    if (value.empty() || modTime == 0) return Cond::kNone;
    auto t = ParseHTTPDate(value);
    if (!t) return Cond::kNone;
    return modTime <= *t ? Cond::kTrue : Cond::kFalse;
}

Cond CheckIfNoneMatch(std::string_view ifNoneMatch) {
    if (trimOWS(ifNoneMatch).empty()) return Cond::kNone;
    // The opposite of CheckIfMatch: "*" gives kFalse and any other non-empty list gives kTrue.
    return listHasStar(ifNoneMatch) ? Cond::kFalse : Cond::kTrue;
}

Cond CheckIfModifiedSince(std::string_view value, std::int64_t modTime, bool isGetOrHead) {
    // Applies only to GET and HEAD; kFalse means modTime is at or before the date.
    if (!isGetOrHead || value.empty() || modTime == 0) return Cond::kNone;
    auto t = ParseHTTPDate(value);
    if (!t) return Cond::kNone;
    return modTime <= *t ? Cond::kFalse : Cond::kTrue;
}

Cond CheckIfRange(std::string_view ifRange, std::int64_t modTime, bool isGetOrHead) {
    if (!isGetOrHead || ifRange.empty()) return Cond::kNone;
    // An entity tag can never match: none is ever sent.
    if (ifRange.starts_with('"') || ifRange.starts_with("W/")) return Cond::kFalse;
    // Without a modification time no date can match.
    if (modTime == 0) return Cond::kFalse;
    auto t = ParseHTTPDate(ifRange);
    // A date must equal modTime to the second; an unparseable one counts as kFalse.
    return t && *t == modTime ? Cond::kTrue : Cond::kFalse;
}

}  // namespace http
