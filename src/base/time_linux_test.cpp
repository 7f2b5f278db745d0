/*
 * Checks that Local and FormatRFC3339 follow the process's time zone as set through TZ. The cases
 * are a winter and a summer instant, a zero offset, and a negative offset of three and a half
 * hours.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/time.h"

namespace base::time {
namespace {

// Switches the process's zone for one test.
class ZoneTest : public ::testing::Test {
 protected:
    // The old TZ is saved so that TearDown can restore it, or remove it if it was unset, before
    // later tests run.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (had_) old_ = tz;
    }
    void TearDown() override {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // tzset makes the C library read TZ again; without it the changed variable would not take
        // effect for localtime_r.
        tzset();
    }
    static void Use(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    bool had_ = false;
    std::string old_;
};

TEST_F(ZoneTest, FormatsLocalTimeWithItsOffset) {
    // Central European rules, written out so that no zone database is needed.
    Use("CET-1CEST,M3.5.0,M10.5.0/3");
    const auto winter =
        std::chrono::sys_seconds(std::chrono::seconds(1741940813));  // 2025-03-14T08:26:53Z
    EXPECT_EQ(FormatRFC3339(Local(SysNanos(winter) + std::chrono::nanoseconds(589793200))),
              "2025-03-14T09:26:53.5897932+01:00");
    const auto summer =
        std::chrono::sys_seconds(std::chrono::seconds(1752481613));  // 2025-07-14T08:26:53Z
    EXPECT_EQ(FormatRFC3339(Local(SysNanos(summer))), "2025-07-14T10:26:53+02:00");
    Use("UTC0");
    EXPECT_EQ(FormatRFC3339(Local(SysNanos(winter))), "2025-03-14T08:26:53Z");
    // POSIX TZ offsets count west of UTC, so "3:30" is three and a half hours behind and is shown
    // as -03:30.
    Use("<-0330>3:30");
    EXPECT_EQ(FormatRFC3339(Local(SysNanos(winter))), "2025-03-14T04:56:53-03:30");
}

}  // namespace
}  // namespace base::time
