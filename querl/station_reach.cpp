/*
 * Checks, once the grid is built, which stations any node can reach within NODE_REACH_SECONDS. A
 * grid that reaches no station at all is refused through messages, while each single unreachable
 * station is only named on standard error.
 */
#include "querl/station_reach.h"
#include "querl/stack.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

bool outOfReach(float time)
{
    // Written as not-less-than, so a NaN time also counts as out of reach.
    return !(time < NODE_REACH_SECONDS);
}

std::string seconds(float time)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << time;
    return text.str();
}

} // namespace

bool checkStationReach(const std::list<MyStation>& stations, const std::vector<float>& leastTimes,
                       std::ostream& messages)
{
    // With no times there is nothing to judge, so creation goes ahead.
    if (leastTimes.empty()) return true;
    if (std::all_of(leastTimes.begin(), leastTimes.end(), outOfReach)) {
        auto nearest = std::min_element(leastTimes.begin(), leastTimes.end());
        // leastTimes follows the list's order, so the nearest time's index picks out its station.
        auto station = std::next(stations.begin(), std::distance(leastTimes.begin(), nearest));
        messages << "Querl::create: every station lies out of every node's reach: the least P travel time from a"
                 << " node to a station is " << seconds(*nearest) << " s (station '" << station->code()
                 << "'), so no pick can join an event" << std::endl;
        return false;
    }
    auto time = leastTimes.begin();
    for (const MyStation& station : stations) {
        // A leastTimes shorter than the list leaves the later stations unchecked rather than
        // reading past its end.
        if (time == leastTimes.end()) break;
        if (outOfReach(*time))
            std::cerr << "Querl::create: station '" << station.code() << "' lies out of every node's reach: its least P"
                      << " travel time to a node is " << seconds(*time) << " s, so its picks can join no event"
                      << std::endl;
        ++time;
    }
    return true;
}
