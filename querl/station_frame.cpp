/*
 * Builds the run's Cartesian frame from the station list: the box of station longitudes and
 * latitudes, with the longitude span narrowed to the shortest arc, gives an unrotated frame
 * centred on the box in the stations' own longitude convention.
 */
#include "querl/station_frame.h"

#include <limits>
#include <vector>

#include "querl/longitude.h"
#include "querl/position.h"

Cartesian stationFrame(const std::list<MyStation>& stationList)
{
    const float big = std::numeric_limits<float>::max();
    Position minLonLat(big, big);
    Position maxLonLat(-big, -big);
    // The float longitudes feed the arc narrowing, while the doubles as given decide the
    // convention.
    std::vector<float> longitudes;
    std::vector<double> given;
    for (const MyStation& station : stationList) {
        checkMinMax(static_cast<float>(station.longitude()), static_cast<float>(station.latitude()), minLonLat,
                    maxLonLat);
        longitudes.push_back(static_cast<float>(station.longitude()));
        given.push_back(station.longitude());
    }
    narrowToShortestArc(longitudes, minLonLat.x, maxLonLat.x);

    const LongitudeConvention convention = conventionOf(given);
    float lon0 = intoConvention((minLonLat.x + maxLonLat.x) / 2.0f, convention);
    float lat0 = (minLonLat.y + maxLonLat.y) / 2.0f;
    return Cartesian(lon0, lat0, 0.0f, convention);
}
