#ifndef QUERL_HYPO71_UTL_TIME_H
#define QUERL_HYPO71_UTL_TIME_H

typedef struct Time {
    int yr;
    int mo;
    int day;
    int hr;
    int mn;
    float sec;
    int base;
} TIME;

// Day numbers that caldat maps back to a date: 1 January 4713 BC (day 0)
// to 31 December 9999.  Outside, the float steps of the algorithm no longer
// hold and the long arithmetic may overflow.
const long CALDAT_FIRST_DAY = 0;
const long CALDAT_LAST_DAY = 5373484;

// Epoch seconds of a calendar time; appends a trace line to "time.dat".  Any
// int field is safe; a seconds field that is not finite gives a result that
// is not finite.
double base_diff(TIME time_in);
// A time outside isCalendarTime (calendar_range.h), not a number included,
// gives the all-zero TIME: year, month and day 0 name no date of this
// calendar.
TIME do2date(double do_time);
// -1.0 also when the seconds difference is not finite or exceeds an int.
double time_diff(TIME time_1, TIME time_2);
long julday(int mm, int id, int iyyy);
// A day number outside CALDAT_FIRST_DAY..CALDAT_LAST_DAY gives month, day
// and year 0.
void caldat(long julian, int* mm, int* id, int* iyyy);

#endif
