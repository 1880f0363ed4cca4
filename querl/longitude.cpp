/*
 * Converts longitudes between the -180..180 and 0..360 conventions. It finds the shortest arc that
 * holds a set of stations by sorting them around the circle and leaving out the widest gap between
 * neighbours.
 */
#include "querl/longitude.h"

#include <algorithm>
#include <cmath>
#include <utility>

LongitudeConvention conventionOf(const std::vector<double>& longitudes)
{
    // An empty list, or one with nothing above 180, is Signed.
    bool above = std::any_of(longitudes.begin(), longitudes.end(), [](double lon) { return lon > 180.0; });
    return above ? LongitudeConvention::Positive : LongitudeConvention::Signed;
}

// std::remainder and std::fmod are exact, so a wrapped value loses nothing.
float intoConvention(float lon, LongitudeConvention convention)
{
    if (convention == LongitudeConvention::Signed) {
        if (lon >= -180.0f && lon <= 180.0f) return lon;
        // For example 190 gives -170.
        return std::remainder(lon, 360.0f);
    }
    if (lon >= 0.0f && lon <= 360.0f) return lon;
    float turned = std::fmod(lon, 360.0f);
    // fmod keeps the sign, so -10 gives -10 and is moved up to 350.
    return turned < 0.0f ? turned + 360.0f : turned;
}

float wrapArcMinutes(float difference)
{
    if (difference >= -10800.0f && difference < 10800.0f) return difference;
    float wrapped = std::remainder(difference, 21600.0f);
    // A tie rounds to an even multiple, so 10800 comes back as 10800 and is turned into -10800 to
    // keep the range half-open.
    return wrapped == 10800.0f ? -10800.0f : wrapped;
}

float nearestTurn(float lon, float reference)
{
    float difference = lon - reference;
    if (difference > 180.0f) return lon - 360.0f;
    if (difference < -180.0f) return lon + 360.0f;
    return lon;
}

void narrowToShortestArc(const std::vector<float>& longitudes, float& west, float& east)
{
    if (longitudes.size() < 2) return;
    // Each longitude's place on the circle from 0 up to a turn, in double,
    // where the sums of single-precision longitudes and 360 are exact.
    std::vector<std::pair<double, float>> circle;
    for (float lon : longitudes) {
        double place = std::fmod(static_cast<double>(lon), 360.0);
        circle.emplace_back(place < 0.0 ? place + 360.0 : place, lon);
    }
    std::sort(circle.begin(), circle.end());

    const size_t n = circle.size();
    // Starts as the gap the plain span leaves out, so only a strictly wider gap narrows it.
    double widest = static_cast<double>(west) + 360.0 - static_cast<double>(east);
    size_t after = n;
    for (size_t i = 0; i < n; ++i) {
        double gap = i == 0 ? circle[0].first + 360.0 - circle[n - 1].first : circle[i].first - circle[i - 1].first;
        if (gap > widest) {
            widest = gap;
            after = i;
        }
    }
    if (after == n) return;

    double start = circle[after].second;
    double end = circle[(after + n - 1) % n].second;
    // Moves end by whole turns into [start, start + 360): for 170 and -170 the widest gap lies
    // after place 190, start is 170, end -170 becomes 190, and the middle is 180.
    end -= 360.0 * std::floor((end - start) / 360.0);
    west = circle[after].second;
    east = static_cast<float>(end);
}

bool shortestArcMiddle(const std::vector<float>& longitudes, float& middle)
{
    middle = 0.0f;
    if (longitudes.empty()) return false;
    auto ends = std::minmax_element(longitudes.begin(), longitudes.end());
    float west = *ends.first;
    float east = *ends.second;
    narrowToShortestArc(longitudes, west, east);
    middle = (west + east) / 2.0f;
    return west != *ends.first || east != *ends.second;
}
