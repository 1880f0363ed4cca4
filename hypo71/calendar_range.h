#ifndef QUERL_HYPO71_CALENDAR_RANGE_H
#define QUERL_HYPO71_CALENDAR_RANGE_H

// True for epoch seconds from 0001-01-01 up to the end of 9999: the times
// that the calendar conversions turn into a date with a four-digit year.
// Not a number is outside.
inline bool isCalendarTime(double t)
{
    return t >= -62135596800.0 && t < 253402300800.0;
}

#endif
