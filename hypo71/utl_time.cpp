/*
 * Converts between calendar times and seconds since 1 January 1970 by way of day numbers. julday
 * turns a month, day and year into a day number and caldat turns one back. base_diff and do2date
 * build on these two, taking the day of 1 January 1970 as day zero. time_diff subtracts two times
 * field by field. Each base_diff call appends a trace line to "time.dat".
 */
#include "hypo71/utl_time.h"

#include <cmath>
#include <cstdio>

#include "hypo71/calendar_range.h"

namespace {

const long julianDay1970 = 2440588;
const long secondsPerDay = 86400;
// 15 October 1582 in the date code of julday: the first Gregorian day.
const long gregorianStart = 15 + 31L * (10 + 12L * 1582);

}

double base_diff(TIME time_in)
{
    FILE* trace = fopen("time.dat", "a");
    if (trace != nullptr) fprintf(trace, "%d  ", time_in.yr);

    int year = time_in.yr;
    // A year up to 99 is read as two digits: 49 gives 2049, 50 gives 1950.
    if (year <= 99) year = year <= 49 ? 2000 + year : 1900 + year;

    long jul_day1 = julday(time_in.mo, time_in.day, year);
    long jul_day2 = julday(1, 1, 1970);

    if (trace != nullptr) {
        fprintf(trace, ": %ld %ld %d\n", jul_day1, jul_day2, year);
        fclose(trace);
    }

    return static_cast<double>(jul_day1 - jul_day2) * secondsPerDay
           + static_cast<double>(time_in.hr) * 3600.0 + static_cast<double>(time_in.mn) * 60.0
           + static_cast<double>(time_in.sec);
}

TIME do2date(double do_time)
{
    TIME result = {};
    if (!isCalendarTime(do_time)) return result;
    // Whole days since 1970; the rest splits into hours, minutes and seconds, so 90061.5 gives day
    // 1, then 01:01:01.5.
    long days = static_cast<long>(do_time) / secondsPerDay;
    caldat(julianDay1970 + days, &result.mo, &result.day, &result.yr);

    double rest = do_time - static_cast<double>(days) * secondsPerDay;
    result.hr = static_cast<int>(static_cast<long>(rest) / 3600);
    rest -= result.hr * 3600.0;
    result.mn = static_cast<int>(static_cast<long>(rest) / 60);
    rest -= result.mn * 60.0;
    result.sec = static_cast<float>(rest);
    return result;
}

double time_diff(TIME time_1, TIME time_2)
{
    long days = julday(time_2.mo, time_2.day, time_2.yr) - julday(time_1.mo, time_1.day, time_1.yr);
    // Days, hours, minutes and seconds are each checked on their own, and any one below zero gives
    // -1.0.
    if (days < 0) return -1.0;
    long hours = static_cast<long>(time_2.hr) - time_1.hr;
    if (hours < 0) return -1.0;
    long minutes = static_cast<long>(time_2.mn) - time_1.mn;
    if (minutes < 0) return -1.0;
    float secondsApart = time_2.sec - time_1.sec;
    // A NaN or a value beyond int range fails this test before the conversion below.
    if (!(std::fabs(secondsApart) < 2147483648.0f)) return -1.0;
    // Truncates toward zero, so a difference of 1.9 s counts as 1.
    int seconds = static_cast<int>(secondsApart);
    if (seconds < 0) return -1.0;
    return static_cast<double>(days) * secondsPerDay + hours * 3600.0 + minutes * 60.0 + seconds;
}

long julday(int mm, int id, int iyyy)
{
    if (iyyy == 0) printf("ERROR in JULDAY: there is no year zero.");
    // There is no year zero, so 1 BC (-1) moves to 0 and the count runs on without a gap.
    if (iyyy < 0) ++iyyy;

    // In long, so that no int field can overflow the month and year shifts.
    const long month = mm;
    const long year = iyyy;
    long jy, jm;
    // January and February count as months 13 and 14 of the year before, so the leap day falls at
    // the end of a counted year.
    if (mm > 2) {
        jy = year;
        jm = month + 1;
    } else {
        jy = year - 1;
        jm = month + 13;
    }
    long jul = static_cast<long>(std::floor(365.25 * jy) + std::floor(30.6001 * jm) + id + 1720995);
    // Dates from 15 October 1582 on drop the century leap days not divisible by 400.
    if (id + 31L * (mm + 12L * iyyy) >= gregorianStart) {
        int ja = static_cast<int>(0.01 * jy);
        jul += 2 - ja + static_cast<int>(0.25 * ja);
    }
    return jul;
}

void caldat(long julian, int* mm, int* id, int* iyyy)
{
    if (julian < CALDAT_FIRST_DAY || julian > CALDAT_LAST_DAY) {
        *mm = 0;
        *id = 0;
        *iyyy = 0;
        return;
    }
    long ja;
    if (julian > 2299160) {
        long jalpha = static_cast<long>((static_cast<float>(julian - 1867216) - 0.25) / 36524.25);
        ja = julian + 1 + jalpha - static_cast<long>(0.25 * jalpha);
    } else {
        ja = julian;
    }
    long jb = ja + 1524;
    long jc = static_cast<long>(6680.0 + (static_cast<float>(jb - 2439870) - 122.1) / 365.25);
    long jd = static_cast<long>(365 * jc + (0.25 * jc));
    long je = static_cast<long>((jb - jd) / 30.6001);
    *id = static_cast<int>(jb - jd - static_cast<int>(30.6001 * je));
    *mm = static_cast<int>(je - 1);
    // Months 13 and 14 of the shifted count wrap to 1 and 2.
    if (*mm > 12) *mm -= 12;
    *iyyy = static_cast<int>(jc - 4715);
    // March to December were counted from the year before.
    if (*mm > 2) --(*iyyy);
    // Skips year zero: 0 becomes -1.
    if (*iyyy <= 0) --(*iyyy);
}
