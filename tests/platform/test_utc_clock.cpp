/*
 * Checks that UtcCalendar splits a time_t into UTC fields and FromUtcCalendar turns them back,
 * with TZ set to a zone that differs from UTC so any use of the local zone would show.
 */
#include <gtest/gtest.h>

#include "Environment.h"
#include "UtcClock.h"

namespace {

// The calendar stays UTC whatever the local zone, both ways.
TEST(UtcClock, CalendarIgnoresTheLocalZoneBothWays) {
    platform::ScopedEnv zone("TZ", "PST8PDT");
    struct Case {
        std::time_t t;
        int year, month, day, hour, minute, second;
    };
    // tm_year counts from 1900 and tm_mon from 0: the third case, 100 and 1 with day 29, is the
    // leap day of 2000.
    for (const Case& c : {Case{0, 70, 0, 1, 0, 0, 0}, Case{1700000000, 123, 10, 14, 22, 13, 20},
                          Case{951782400, 100, 1, 29, 0, 0, 0}}) {
        const auto calendar = platform::UtcCalendar(c.t);
        ASSERT_TRUE(calendar) << c.t;
        EXPECT_EQ(calendar->tm_year, c.year) << c.t;
        EXPECT_EQ(calendar->tm_mon, c.month) << c.t;
        EXPECT_EQ(calendar->tm_mday, c.day) << c.t;
        EXPECT_EQ(calendar->tm_hour, c.hour) << c.t;
        EXPECT_EQ(calendar->tm_min, c.minute) << c.t;
        EXPECT_EQ(calendar->tm_sec, c.second) << c.t;
        EXPECT_EQ(platform::FromUtcCalendar(*calendar), c.t);
    }
    // Fields out of range carry over.
    std::tm overflow = *platform::UtcCalendar(0);
    // A day's worth of seconds on the epoch's calendar must give 86400, one day later: the
    // conversion normalises rather than refuses.
    overflow.tm_sec = 3600 * 24;
    EXPECT_EQ(platform::FromUtcCalendar(overflow), 24 * 3600);
}

}  // namespace
