#include "base/time.h"

#include <cstdio>

namespace base::time {
namespace {

using namespace std::chrono;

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
    const auto secs = floor<seconds>(t);
    return Time{secs, static_cast<uint32_t>((t - secs).count()), LocalOffset(secs)};
}

Time Local(std::filesystem::file_time_type t) {
    return Local(time_point_cast<nanoseconds>(file_clock::to_sys(t)));
}

std::string FormatRFC3339(const Time& t) {
    // Offsets are shown in whole minutes, as RFC 3339 allows no seconds.
    const int offsetMinutes = t.offset_seconds / 60;
    const auto local = t.seconds + minutes(offsetMinutes);
    const auto day = floor<days>(local);
    const year_month_day ymd(day);
    const hh_mm_ss<seconds> tod(local - day);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d",
                          static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                          static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                          static_cast<int>(tod.minutes().count()),
                          static_cast<int>(tod.seconds().count()));
    std::string out(buf, static_cast<size_t>(n));
    if (long long frac = t.nanos; frac != 0) {
        std::snprintf(buf, sizeof buf, ".%09lld", frac);
        std::string f(buf);
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    if (offsetMinutes == 0) {
        out += 'Z';
    } else {
        int m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', m / 60,
                      m % 60);
        out += buf;
    }
    return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
    auto bad = [&] { return Fail("invalid RFC 3339 time \"" + std::string(s) + "\""); };
    int y, mo, d, h, mi, sec;
    if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) ||
        s[7] != '-' || !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
        !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' ||
        !Digits(s, 17, 2, sec)) {
        return bad();
    }
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)),
                             day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
    size_t pos = 19;
    int64_t nanos = 0;
    if (s[pos] == '.') {
        ++pos;
        size_t start = pos;
        int64_t scale = 100000000;
        for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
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
        if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return bad();
        }
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad();
    }
    if (pos != s.size()) return bad();
    const sys_seconds local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec);
    return Time{local - seconds(offset), static_cast<uint32_t>(nanos), offset};
}

}  // namespace base::time
