/*
 * Tests the texts, the fields and the conversion to seconds of the time class. Inputs are fixed
 * records, and the clock and the time zone are pinned where they matter, so results do not depend
 * on when or where the tests run.
 */
#include "cl/cl_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace {

// The 0 after the month is the day of the week, which none of the texts show.
os::SystemTime Time(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                    uint16_t second, uint16_t ms) {
    return os::SystemTime{year, month, 0, day, hour, minute, second, ms};
}

TEST(CLTime, TextsOnTheTwelveHourClock) {
    // Hours 11, 12 and 13 surround the change from AM to PM, and hour 0 reads 00 instead of 12.
    const struct {
        os::SystemTime time;
        const char* text;
        const char* text_ms;
    } cases[] = {
        {Time(0, 0, 0, 0, 0, 0, 0), "0000/00/00 AM 00:00:00", "0000/00/00 AM 00:00:00:00"},
        {Time(2012, 3, 4, 0, 5, 6, 7), "2012/03/04 AM 00:05:06", "2012/03/04 AM 00:05:06:07"},
        {Time(2012, 3, 4, 13, 0, 0, 123), "2012/03/04 PM 01:00:00", "2012/03/04 PM 01:00:00:123"},
        {Time(2012, 3, 4, 11, 59, 59, 999), "2012/03/04 AM 11:59:59", "2012/03/04 AM 11:59:59:999"},
        {Time(2012, 3, 4, 12, 0, 0, 0), "2012/03/04 PM 12:00:00", "2012/03/04 PM 12:00:00:00"},
        {Time(2026, 12, 31, 23, 1, 2, 30), "2026/12/31 PM 11:01:02", "2026/12/31 PM 11:01:02:30"},
    };
    for (const auto& c : cases) {
        const C_CLTime time(c.time);
        EXPECT_STREQ(time.GetTimeString(), c.text);
        EXPECT_STREQ(time.GetTimeStringMs(), c.text_ms);
    }
    EXPECT_STREQ(C_CLTime().GetTimeStringMs(), "0000/00/00 AM 00:00:00:00");
}

TEST(CLTime, FieldsCopiesAndTheLocalClock) {
    os::SystemTime now = Time(2012, 3, 4, 13, 5, 6, 7);
    // 4 March 2012 was a Sunday, which counts as day 0.
    now.day_of_week = 0;
    // Has to be set up before CurrentLocalTime is called, or exact fields could not be expected.
    const os::FixedLocalTime fixed(now);
    const C_CLTime time = C_CLTime::CurrentLocalTime();
    const I_CLTime& lent = time;
    EXPECT_EQ(lent.GetYear(), 2012);
    EXPECT_EQ(lent.GetMonth(), 3);
    EXPECT_EQ(lent.GetDayOfWeek(), 0);
    EXPECT_EQ(lent.GetDay(), 4);
    EXPECT_EQ(lent.GetHour(), 13);
    EXPECT_EQ(lent.GetMinute(), 5);
    EXPECT_EQ(lent.GetSecond(), 6);
    EXPECT_EQ(lent.GetMilliseconds(), 7);

    C_CLTime copy;
    copy.CopyFrom(time);
    EXPECT_EQ(copy.GetHour(), 13);
    EXPECT_STREQ(copy.GetTimeStringMs(), "2012/03/04 PM 01:05:06:07");
}

// mktime works in the local zone, so the zone is set to UTC and tzset makes the C library take it
// up.
TEST(CLTime, Time64ReadsTheFieldsAsLocalTime) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // One day after the epoch is 24 * 3600 seconds; the 999 milliseconds are dropped, not rounded
    // up.
    EXPECT_EQ(C_CLTime(Time(1970, 1, 2, 0, 0, 0, 999)).GetTime64(), 86400);
    EXPECT_EQ(C_CLTime(Time(2012, 3, 4, 0, 5, 6, 7)).GetTime64(), 1330819506);
    // The value is above 2147483647, so it would not fit a signed 32-bit count.
    EXPECT_EQ(C_CLTime(Time(2040, 1, 1, 0, 0, 0, 0)).GetTime64(), 2208988800) << "past 2038";
}

}  // namespace
