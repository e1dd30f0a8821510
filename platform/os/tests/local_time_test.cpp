/*
 * Checks that a time fixed through os::FixedLocalTime is what os::LocalTime answers while that
 * object lives, and that the real clock gives fields in range whose weekday fits the date.
 */
#include "os/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

bool Same(const os::SystemTime& a, const os::SystemTime& b) {
    return a.year == b.year && a.month == b.month && a.day_of_week == b.day_of_week && a.day == b.day &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
           a.milliseconds == b.milliseconds;
}

TEST(LocalTime, FixedTimeAnswersUntilItEnds) {
    // 4 March 2012 was a Sunday, hence the 0 between month and day.
    const os::SystemTime fixed{2012, 3, 0, 4, 0, 5, 6, 7};
    {
        os::FixedLocalTime clock(fixed);
        EXPECT_TRUE(Same(os::LocalTime(), fixed));
        const os::SystemTime later{2012, 3, 0, 4, 13, 0, 0, 123};
        clock.Set(later);
        EXPECT_TRUE(Same(os::LocalTime(), later));
    }
    EXPECT_FALSE(Same(os::LocalTime(), fixed));
}

TEST(LocalTime, TheClockGivesAConsistentCalendarRecord) {
    const os::SystemTime now = os::LocalTime();
    EXPECT_GE(now.year, 2000);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.minute, 59);
    EXPECT_LE(now.second, 59);
    EXPECT_LE(now.milliseconds, 999);
    // The day of the week agrees with the date.
    tm date{};
    // A tm counts years from 1900 and months from 0, so 2012 and 3 become 112 and 2.
    date.tm_year = now.year - 1900;
    date.tm_mon = now.month - 1;
    date.tm_mday = now.day;
    date.tm_hour = 12;
    // timegm works out tm_wday from the date, without the local time zone.
    timegm(&date);
    EXPECT_EQ(now.day_of_week, date.tm_wday);
}

}  // namespace
