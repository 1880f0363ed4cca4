#ifndef QUERL_SEARCH_NEAR_H
#define QUERL_SEARCH_NEAR_H

#include <algorithm>

// std::partition_point of a partitioned range, for a point that lies near
// one end: the search steps out from that end in steps that double and ends
// with a binary search over the last step, so it reads the few elements
// around the point rather than the middle of a long range.

template <class It, class Pred>
It partitionPointNearEnd(It first, It last, Pred pred)
{
    // Everything from hi on is known to fail pred.
    It hi = last;
    for (long step = 1; hi != first; step *= 2) {
        It lo = hi - first > step ? hi - step : first;
        if (pred(*lo)) return std::partition_point(lo + 1, hi, pred);
        hi = lo;
    }
    return first;
}

template <class It, class Pred>
It partitionPointNearStart(It first, It last, Pred pred)
{
    // Everything before lo is known to satisfy pred.
    It lo = first;
    for (long step = 1; lo != last; step *= 2) {
        It hi = last - lo > step ? lo + step : last;
        if (!pred(*(hi - 1))) return std::partition_point(lo, hi - 1, pred);
        lo = hi;
    }
    return last;
}

#endif
