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

// Epoch seconds of a calendar time; appends a trace line to "time.dat".
double base_diff(TIME time_in);
TIME do2date(double do_time);
double time_diff(TIME time_1, TIME time_2);
long julday(int mm, int id, int iyyy);
void caldat(long julian, int* mm, int* id, int* iyyy);

#endif
