#ifndef QUERL_LONGITUDE_H
#define QUERL_LONGITUDE_H

#include <vector>

// How a station file writes longitudes: -180..180, or 0..360 once any
// station is given above 180.
enum class LongitudeConvention { Signed, Positive };

LongitudeConvention conventionOf(const std::vector<double>& longitudes);

// The longitude moved by whole turns into the convention's range. Both ends
// of the range count as inside, so 180 and -180 (or 0 and 360) stay as given.
float intoConvention(float lon, LongitudeConvention convention);

// A difference of longitudes in arc-minutes, wrapped to [-10800, 10800).
float wrapArcMinutes(float difference);

// The longitude moved by a whole turn towards the reference when it lies more
// than half a turn from it.
float nearestTurn(float lon, float reference);

// Narrows the span west..east, the plain smallest and largest of the
// longitudes, to the shortest arc that holds them all: the one that leaves
// out the widest gap between neighbouring stations. The ends stay as they are
// when the plain span is already that arc (also on a tie); otherwise west is
// a station's longitude as given and east lies less than a turn east of it.
// Among equal gaps the one across 0 degrees is left out first, then the
// first one eastwards from there.
void narrowToShortestArc(const std::vector<float>& longitudes, float& west, float& east);

// The middle of that shortest arc, halfway between its narrowed ends; true
// when the arc is not the plain span. No longitudes: 0 and false.
bool shortestArcMiddle(const std::vector<float>& longitudes, float& middle);

#endif
