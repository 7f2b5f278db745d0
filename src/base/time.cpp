/*
 * Converts instants to and from RFC 3339 text. Now and Local split a nanosecond system time into
 * whole UTC seconds and a fraction, then attach the zone offset from the platform's LocalOffset.
 * AppendRFC3339 shifts the seconds by the offset, splits them into calendar fields with
 * std::chrono, and writes fixed-width digits. ParseRFC3339 reads the fields at fixed positions and
 * checks their ranges. It then takes the offset back off and stores UTC seconds together with the
 * offset the text used.
 */
#include "base/time.h"

namespace base::time {
namespace {

using namespace std::chrono;

// Reads exactly n decimal digits at pos, failing if the text is too short or holds a non-digit;
// callers here ask for 4 or 2, so out cannot overflow.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

Time Now() { return Local(time_point_cast<nanoseconds>(system_clock::now())); }

Time Local(SysNanos t) {
    // floor rounds toward the earlier second, so the fraction stays in 0 to 999,999,999: 1.5 s
    // before the epoch gives -2 s and 500,000,000 ns.
    const auto secs = floor<seconds>(t);
    return Time{secs, static_cast<uint32_t>((t - secs).count()), LocalOffset(secs)};
}

Time Local(std::filesystem::file_time_type t) {
    return Local(time_point_cast<nanoseconds>(file_clock::to_sys(t)));
}

namespace {

// Appends `value` as exactly `width` decimal digits (0 <= value < 10^width).
void AppendDigits(std::string& out, unsigned value, int width) {
    char digits[10];
    // Digits are filled from the right, giving leading zeros: 7 at width 4 is written "0007"; the
    // buffer allows a width of at most 10.
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<size_t>(width));
}

}  // namespace

void AppendRFC3339(std::string& out, const Time& t) {
    // Offsets are shown in whole minutes, as RFC 3339 allows no seconds.
    const int offsetMinutes = t.offset_seconds / 60;
    const auto local = t.seconds + minutes(offsetMinutes);
    // floor to days keeps times before 1970 on the right date, so hh_mm_ss always gets a
    // non-negative time of day.
    const auto day = floor<days>(local);
    const year_month_day ymd(day);
    const hh_mm_ss<seconds> tod(local - day);
    AppendDigits(out, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
    out += '-';
    AppendDigits(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    AppendDigits(out, static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    AppendDigits(out, static_cast<unsigned>(tod.hours().count()), 2);
    out += ':';
    AppendDigits(out, static_cast<unsigned>(tod.minutes().count()), 2);
    out += ':';
    AppendDigits(out, static_cast<unsigned>(tod.seconds().count()), 2);
    if (unsigned frac = t.nanos; frac != 0) {
        int width = 9;
        // Trailing zeros come off as the width shrinks: 589793200 becomes 5897932 at width 7 and
        // is written ".5897932".
        for (; frac % 10 == 0; frac /= 10) --width;
        out += '.';
        AppendDigits(out, frac, width);
    }
    if (offsetMinutes == 0) {
        out += 'Z';
    } else {
        const unsigned m =
            static_cast<unsigned>(offsetMinutes < 0 ? -offsetMinutes : offsetMinutes);
        out += offsetMinutes < 0 ? '-' : '+';
        AppendDigits(out, m / 60, 2);
        out += ':';
        AppendDigits(out, m % 60, 2);
    }
}

std::string FormatRFC3339(const Time& t) {
    std::string out;
    AppendRFC3339(out, t);
    return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
    auto bad = [&] { return Fail("invalid RFC 3339 time \"" + std::string(s) + "\""); };
    int y, mo, d, h, mi, sec;
    // Size 20 is checked before any direct index, and || stops at the first failure, so s[4]
    // through s[19] are in range, including s[pos] just below.
    if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) ||
        s[7] != '-' || !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
        !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' ||
        !Digits(s, 17, 2, sec)) {
        return bad();
    }
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)),
                             day(static_cast<unsigned>(d))};
    // ymd.ok() rejects days the month lacks, such as 2025-02-29; second 60 is refused as well.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
    size_t pos = 19;
    int64_t nanos = 0;
    if (s[pos] == '.') {
        ++pos;
        size_t start = pos;
        int64_t scale = 100000000;
        for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
            // Each digit is weighted by its place, so ".5" gives 500,000,000. scale reaches 0
            // after nine digits, so any further digits add nothing.
            nanos += (s[pos] - '0') * scale;  // digits beyond nine are dropped
            scale /= 10;
        }
        if (pos == start) return bad();
    }
    int offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        // The size test comes before s[pos + 3], so that read stays in range; the offset must be
        // exactly two digits, a colon and two digits.
        if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return bad();
        }
        // The sign applies to hours and minutes together: -09:30 gives -34200 seconds.
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad();
    }
    if (pos != s.size()) return bad();
    const sys_seconds local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec);
    // The fields are local time at the given offset, so subtracting the offset yields UTC:
    // 09:26:53+01:00 is stored as 08:26:53 with offset 3600.
    return Time{local - seconds(offset), static_cast<uint32_t>(nanos), offset};
}

}  // namespace base::time
