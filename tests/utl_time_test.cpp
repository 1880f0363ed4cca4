/*
 * Checks the hypo71 time routines against worked dates. julday and caldat turn calendar dates into
 * Julian day numbers and back, do2date splits seconds since 1970 into a TIME, base_diff joins a
 * TIME back into those seconds, and time_diff gives whole-second differences. base_diff appends a
 * trace line to time.dat in the working directory on each call, so every test that calls it runs
 * in a ScratchDir. The cases cover year zero, two-digit years, the 1582 calendar switch, and NaN,
 * infinite or out-of-range input.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <sys/stat.h>

#include "hypo71/calendar_range.h"
#include "hypo71/utl_time.h"
#include "test_support.h"

namespace {

// Hour, minute and seconds default to zero, so a date alone gives midnight.
TIME calendar(int yr, int mo, int day, int hr = 0, int mn = 0, float sec = 0.0f)
{
    // Value-initialised, so any TIME field not set below is zero rather than garbage.
    TIME t = {};
    t.yr = yr;
    t.mo = mo;
    t.day = day;
    t.hr = hr;
    t.mn = mn;
    t.sec = sec;
    return t;
}

// Fields are compared exactly, seconds included, so each expected seconds value must be exact in a
// float, as 59.5 and 56.25 are.
void expectDate(double epoch, int yr, int mo, int day, int hr, int mn, float sec)
{
    TIME t = do2date(epoch);
    EXPECT_EQ(t.yr, yr) << epoch;
    EXPECT_EQ(t.mo, mo) << epoch;
    EXPECT_EQ(t.day, day) << epoch;
    EXPECT_EQ(t.hr, hr) << epoch;
    EXPECT_EQ(t.mn, mn) << epoch;
    EXPECT_EQ(t.sec, sec) << epoch;
}

}

// 1582-10-04 and 1582-10-15 are consecutive day numbers, 2299160 and 2299161, because the Julian
// calendar ends on the first and the Gregorian one begins on the second. Each case is checked in
// both directions.
TEST(TimeConversion, JulianDayNumbers)
{
    struct Case {
        int mm, id, iyyy;
        long jul;
    } cases[] = {
        {1, 1, 1970, 2440588},
        {10, 15, 1582, 2299161},
        {10, 4, 1582, 2299160},
        {2, 29, 2000, 2451604},
        {3, 1, 2024, 2460371},
        {1, 1, 100, 1757583},
        {12, 31, 1969, 2440587},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(julday(c.mm, c.id, c.iyyy), c.jul) << c.iyyy << "-" << c.mm << "-" << c.id;
        int mm = 0, id = 0, iyyy = 0;
        caldat(c.jul, &mm, &id, &iyyy);
        EXPECT_EQ(mm, c.mm) << c.jul;
        EXPECT_EQ(id, c.id) << c.jul;
        EXPECT_EQ(iyyy, c.iyyy) << c.jul;
    }
}

// A step of 367 days moves the date on by a year and one or two days. The walk therefore visits
// many months, days and leap years, the 1582 switch among them.
TEST(TimeConversion, DayNumbersRoundTrip)
{
    for (long jul = julday(1, 1, 100); jul < julday(1, 1, 4000); jul += 367) {
        int mm = 0, id = 0, iyyy = 0;
        caldat(jul, &mm, &id, &iyyy);
        ASSERT_EQ(julday(mm, id, iyyy), jul);
    }
}

// julday prints its complaint to standard output, captured here, and counts year 0 as year -1.
// caldat then gives -1 back, so no date ever comes out in year zero.
TEST(TimeConversion, YearZero)
{
    CaptureFd out(1);
    long zero = julday(3, 1, 0);
    EXPECT_EQ(out.release(), "ERROR in JULDAY: there is no year zero.");
    EXPECT_EQ(zero, julday(3, 1, -1));
    int mm = 0, id = 0, iyyy = 0;
    caldat(zero, &mm, &id, &iyyy);
    EXPECT_EQ(iyyy, -1);
}

// Years 0 to 49 become 2000 to 2049 and 50 to 99 become 1950 to 1999. Year 100 and later are kept
// as given, and -1 becomes 1999. Worked example: year 9 gives day 2454833, which is 14245 days
// after 2440588. 14245 times 86400 is 1230768000.
TEST(TimeConversion, BaseDiffReadsTwoDigitYears)
{
    ScratchDir dir;
    struct Case {
        TIME in;
        double epoch;
        std::string trace;
    } cases[] = {
        {calendar(70, 1, 1), 0.0, "70  : 2440588 2440588 1970\n"},
        {calendar(9, 1, 1), 1230768000.0, "9  : 2454833 2440588 2009\n"},
        {calendar(49, 1, 1), 2493072000.0, "49  : 2469443 2440588 2049\n"},
        {calendar(50, 1, 1), -631152000.0, "50  : 2433283 2440588 1950\n"},
        {calendar(99, 1, 1), 915148800.0, "99  : 2451180 2440588 1999\n"},
        {calendar(100, 1, 1), -59011632000.0, "100  : 1757583 2440588 100\n"},
        {calendar(0, 1, 1), 946684800.0, "0  : 2451545 2440588 2000\n"},
        {calendar(-1, 1, 1), 915148800.0, "-1  : 2451180 2440588 1999\n"},
        {calendar(2009, 1, 1, 12, 34, 56.25f), 1230768000.0 + 45296.25, "2009  : 2454833 2440588 2009\n"},
    };
    // Each call appends one trace line, so the file holds the traces in call order.
    std::string expectedTrace;
    for (const Case& c : cases) {
        EXPECT_EQ(base_diff(c.in), c.epoch) << c.in.yr;
        expectedTrace += c.trace;
    }
    EXPECT_EQ(readFile("time.dat"), expectedTrace);
}

// A directory in the place of time.dat cannot be written as a file, yet base_diff still returns
// the right time.
TEST(TimeConversion, BaseDiffWithoutTraceFile)
{
    ScratchDir dir;
    mkdir("time.dat", 0755);
    EXPECT_EQ(base_diff(calendar(9, 1, 1)), 1230768000.0);
}

// A negative remainder is not borrowed from the day before. For -1.5 s the date stays 1970-01-01
// with -1.5 s. For -3661 s the hour, minute and second are each -1.
TEST(TimeConversion, EpochToCalendar)
{
    struct Case {
        double epoch;
        int yr, mo, day, hr, mn;
        float sec;
    } cases[] = {
        {0.0, 1970, 1, 1, 0, 0, 0.0f},
        {86399.5, 1970, 1, 1, 23, 59, 59.5f},
        {-86401.0, 1969, 12, 31, 0, 0, -1.0f},
        {-1.5, 1970, 1, 1, 0, 0, -1.5f},
        {-3661.0, 1970, 1, 1, -1, -1, -1.0f},
        {1230768000.0 + 45296.25, 2009, 1, 1, 12, 34, 56.25f},
        {951782400.0 + 86399.0, 2000, 2, 29, 23, 59, 59.0f},
        {-12219292800.0, 1582, 10, 15, 0, 0, 0.0f},
        {-12219292800.0 - 86400.0, 1582, 10, 4, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        expectDate(c.epoch, c.yr, c.mo, c.day, c.hr, c.mn, c.sec);
    }
}

// do2date followed by base_diff must give the time back within 10 microseconds. The times run from
// year 100 to year 2100 and include negative and fractional ones.
TEST(TimeConversion, EpochRoundTrip)
{
    ScratchDir dir;
    for (double t : {-59011632000.0 + 12345.5, -12219292800.0 - 1.25, -631152000.0 - 7200.3, -86401.0,
                     -1.5, 0.0, 0.7, 1230768000.0 + 45296.25, 1709251200.123, 4102444800.0 + 3599.75}) {
        EXPECT_NEAR(base_diff(do2date(t)), t, 1e-5) << t;
    }
}

// Results are whole seconds. A gap of 1.7 s gives 1, and going back by 0.5 s gives 0. The
// remaining cases fix where time_diff returns -1.
TEST(TimeConversion, TimeDifference)
{
    struct Case {
        TIME from, to;
        double diff;
    } cases[] = {
        {calendar(2009, 1, 1, 10, 59), calendar(2009, 1, 1, 11, 1), -1.0},
        {calendar(2009, 1, 1, 10, 0), calendar(2009, 1, 1, 10, 1), 60.0},
        {calendar(2009, 1, 1, 10, 0, 0.0f), calendar(2009, 1, 1, 10, 0, 1.7f), 1.0},
        {calendar(2008, 12, 31, 1, 2, 3.0f), calendar(2009, 1, 1, 2, 3, 4.0f), 86400.0 + 3661.0},
        {calendar(2009, 1, 2), calendar(2009, 1, 1), -1.0},
        {calendar(2009, 1, 1, 0, 0, 5.0f), calendar(2009, 1, 1, 0, 0, 4.5f), 0.0},
        {calendar(2009, 1, 1, 0, 0, 5.0f), calendar(2009, 1, 1, 0, 0, 3.5f), -1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(time_diff(c.from, c.to), c.diff);
    }
}

// isCalendarTime holds only from the start of year 1 up to but not including the start of year
// 10000. Outside that range, and for NaN or infinite input, do2date returns an all-zero TIME. The
// Gregorian start of year one falls on 3 January in the Julian calendar.
TEST(TimeConversion, TimesWithoutAFourDigitYearGiveTheZeroDate)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double yearOne = -62135596800.0;  // 0001-01-01 00:00, Gregorian
    const double yearTenThousand = 253402300800.0;
    struct Case {
        double epoch;
        bool inRange;
        int yr, mo, day, hr, mn;
        float sec;
    } cases[] = {
        {std::nan(""), false, 0, 0, 0, 0, 0, 0.0f},
        {inf, false, 0, 0, 0, 0, 0, 0.0f},
        {-inf, false, 0, 0, 0, 0, 0, 0.0f},
        {1e19, false, 0, 0, 0, 0, 0, 0.0f},
        {-1e19, false, 0, 0, 0, 0, 0, 0.0f},
        {DBL_MAX, false, 0, 0, 0, 0, 0, 0.0f},
        {9e15, false, 0, 0, 0, 0, 0, 0.0f},
        {yearTenThousand, false, 0, 0, 0, 0, 0, 0.0f},
        {yearOne - 0.5, false, 0, 0, 0, 0, 0, 0.0f},
        {yearTenThousand - 0.5, true, 9999, 12, 31, 23, 59, 59.5f},
        // The calendar before 15 October 1582 is the Julian one.
        {yearOne, true, 1, 1, 3, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isCalendarTime(c.epoch), c.inRange) << c.epoch;
        expectDate(c.epoch, c.yr, c.mo, c.day, c.hr, c.mn, c.sec);
    }
}

// Outside CALDAT_FIRST_DAY to CALDAT_LAST_DAY, caldat writes zero into all three outputs. Inside
// that range, every third day must survive a round trip through julday.
TEST(TimeConversion, DayNumbersOutsideTheCalendarGiveZeroFields)
{
    struct Case {
        long julian;
        int mm, id, iyyy;
    } cases[] = {
        {CALDAT_FIRST_DAY, 1, 1, -4713},
        {CALDAT_LAST_DAY, 12, 31, 9999},
        {CALDAT_FIRST_DAY - 1, 0, 0, 0},
        {CALDAT_LAST_DAY + 1, 0, 0, 0},
        {LONG_MIN, 0, 0, 0},
        {LONG_MAX, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The outputs start at -1, so a zero afterwards proves that caldat wrote it.
        int mm = -1, id = -1, iyyy = -1;
        caldat(c.julian, &mm, &id, &iyyy);
        EXPECT_EQ(mm, c.mm) << c.julian;
        EXPECT_EQ(id, c.id) << c.julian;
        EXPECT_EQ(iyyy, c.iyyy) << c.julian;
    }
    for (long jul = CALDAT_FIRST_DAY; jul <= CALDAT_LAST_DAY; jul += 3) {
        int mm = 0, id = 0, iyyy = 0;
        caldat(jul, &mm, &id, &iyyy);
        ASSERT_EQ(julday(mm, id, iyyy), jul);
    }
}

TEST(TimeConversion, ExtremeFieldsStaySafe)
{
    ScratchDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(julday(INT_MAX, INT_MAX, INT_MAX), julday(INT_MAX, INT_MAX, INT_MAX));
    EXPECT_GT(julday(INT_MAX, 1, INT_MAX), 0);
    EXPECT_LT(julday(INT_MIN, 1, INT_MIN), 0);
    EXPECT_TRUE(std::isfinite(base_diff(calendar(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN))));
    EXPECT_TRUE(std::isfinite(base_diff(calendar(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX))));
    EXPECT_EQ(base_diff(calendar(2009, 1, 1, 0, 0, -inf)), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(base_diff(calendar(2009, 1, 1, 0, 0, std::nanf("")))));

    // time_diff returns -1 when the later seconds field is NaN, infinite or 3e9, and also when the
    // earlier one is -inf. A gap of 2e9 s comes through exactly. In the last case hour and minute
    // each span 4294967295 units, and the total is still an exact double.
    struct Case {
        TIME from, to;
        double diff;
    } cases[] = {
        {calendar(2009, 1, 1), calendar(2009, 1, 1, 0, 0, std::nanf("")), -1.0},
        {calendar(2009, 1, 1), calendar(2009, 1, 1, 0, 0, inf), -1.0},
        {calendar(2009, 1, 1), calendar(2009, 1, 1, 0, 0, 3e9f), -1.0},
        {calendar(2009, 1, 1, 0, 0, -inf), calendar(2009, 1, 1), -1.0},
        {calendar(2009, 1, 1, 0, 0, 0.0f), calendar(2009, 1, 1, 0, 0, 2e9f), 2e9},
        {calendar(2009, 1, 1, INT_MIN, INT_MIN), calendar(2009, 1, 1, INT_MAX, INT_MAX),
         4294967295.0 * 3600.0 + 4294967295.0 * 60.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(time_diff(c.from, c.to), c.diff) << c.to.sec;
    }
}
