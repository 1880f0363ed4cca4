#ifndef QUERL_STATION_FRAME_H
#define QUERL_STATION_FRAME_H

#include <list>

#include "querl/cartesian.h"
#include "querl/mystation.h"

// The run's frame: unrotated, centred on the box of the stations' latitudes
// and of their longitudes over the shortest arc that holds them, and giving
// longitudes back in the station file's convention.
Cartesian stationFrame(const std::list<MyStation>& stationList);

#endif
