#ifndef QUERL_STATION_REACH_H
#define QUERL_STATION_REACH_H

#include <iostream>
#include <list>
#include <vector>

#include "querl/mystation.h"

// Names on standard error each station that no node reaches, with its least
// travel time to a node, since its picks can join no event; the stations are
// in the grid's order and leastTimes holds their least times. False, with a
// line of its own to messages instead, when no station is in reach at all.
bool checkStationReach(const std::list<MyStation>& stations, const std::vector<float>& leastTimes,
                       std::ostream& messages);

#endif
