/*
 * Converts between longitude/latitude and local x, y in km around an origin fixed at construction,
 * and gives a station's azimuth in that local frame. The constructor works in arc minutes. It
 * precomputes lat_fac and lon_fac, the km per minute of latitude and longitude at the origin, and
 * the sine and cosine of the rotation. toXYZ scales the differences and then rotates; toLonLat
 * undoes the rotation first and then the scaling, so the two calls invert each other's steps in
 * reverse order.
 */
#include "querl/cartesian.h"

#include <cmath>
#include <limits>

namespace {
const double geocentric = 0.99330647;
const double equatorialRadius = 6378.163;
const double inverseFlattening = 298.26;
const double rad = 0.017453292;
}

Cartesian::Cartesian()
    : orig_lon(0.0f),
      orig_lat(0.0f),
      lat_fac(0.0),
      lon_fac(0.0),
      snr(0.0),
      csr(0.0),
      lon_convention(LongitudeConvention::Signed)
{
}

Cartesian::Cartesian(float lon, float lat, float rota, LongitudeConvention convention)
    : lon_convention(convention)
{
    // The origin is stored in arc minutes; dividing by 60 before multiplying by rad turns minutes
    // back into degrees.
    orig_lon = 60.0f * lon;
    orig_lat = 60.0f * lat;
    double dlt1 = std::atan(geocentric * std::tan(orig_lat * rad / 60.0));
    // These are the geocentric latitudes of the origin and of a point one minute north. Their
    // difference times the local radius gives lat_fac.
    double dlt2 = std::atan(geocentric * std::tan((orig_lat + 1.0) * rad / 60.0));
    double del = dlt2 - dlt1;
    double radius = equatorialRadius * (1.0 - std::sin(dlt1) * std::sin(dlt1) / inverseFlattening);
    lat_fac = radius * del;
    // The division by cos(dlt1) lets toXYZ multiply back by the cosine of the mean latitude of
    // origin and point.
    lon_fac = radius * std::acos(1.0 - (1.0 - std::cos(rad / 60.0)) * std::cos(dlt1) * std::cos(dlt1))
              / std::cos(dlt1);
    snr = std::sin(rad * rota);
    csr = std::cos(rad * rota);
}

Cartesian::~Cartesian() {}

bool Cartesian::toXYZ(float lon, float lat, float* x, float* y) const
{
    lat = 60.0f * lat;
    lon = 60.0f * lon;
    float tmp_x = wrapArcMinutes(lon - orig_lon);
    float tmp_y = lat - orig_lat;
    // Dividing the sum of two latitudes in minutes by 120 gives their mean in degrees. Example: an
    // origin at 45° (2700') and a point at 46° (2760') give 5460 / 120 = 45.5°.
    float sum = orig_lat + lat;
    float tmp = static_cast<float>(std::atan(geocentric * std::tan(sum * rad / 120.0)));
    tmp_x = static_cast<float>(tmp_x * lon_fac * static_cast<double>(std::cos(tmp)));
    tmp_y = static_cast<float>(tmp_y * lat_fac);
    *x = static_cast<float>(tmp_x * csr - tmp_y * snr);
    *y = static_cast<float>(tmp_y * csr + tmp_x * snr);
    return true;
}

bool Cartesian::toLonLat(float x, float y, float* lon, float* lat) const
{
    float tmp_x = static_cast<float>(x * csr + y * snr);
    float tmp_y = static_cast<float>(y * csr - x * snr);
    tmp_y = static_cast<float>(tmp_y / lat_fac);
    tmp_y = tmp_y + orig_lat;
    float sum = orig_lat + tmp_y;
    // toLonLat uses the latitude it has just recovered, so the mean here matches the one toXYZ
    // used.
    float tmp = static_cast<float>(std::atan(geocentric * std::tan(sum * rad / 120.0)));
    tmp_x = static_cast<float>(tmp_x / (static_cast<double>(std::cos(tmp)) * lon_fac));
    tmp_x = tmp_x + orig_lon;
    *lon = intoConvention(tmp_x / 60.0f, lon_convention);
    *lat = tmp_y / 60.0f;
    return true;
}

// A station straight under the origin has no direction; 0 keeps the gap and
// the log finite.
float Cartesian::azimuthXYZ(const Position& originPos, const Position& stationPos) const
{
    float x = stationPos.x - originPos.x;
    float y = stationPos.y - originPos.y;
    if (x == 0.0f && y == 0.0f) return 0.0f;
    const float inf = std::numeric_limits<float>::infinity();
    float ax = std::fabs(x);
    float ay = std::fabs(y);
    // A zero divisor gives infinity, whose atan is 90°. Example: x = 1, y = 0 takes the first
    // branch, and the azimuth is 90.
    float xOverY = ay == 0.0f ? inf : ax / ay;
    float yOverX = ax == 0.0f ? inf : ay / ax;
    float ratio;
    double offset;
    if (x >= 0.0f && y >= 0.0f) {
        ratio = xOverY;
        offset = 0.0;
    } else if (x >= 0.0f) {
        ratio = yOverX;
        offset = 90.0;
    } else if (y < 0.0f) {
        ratio = xOverY;
        offset = 180.0;
    } else {
        ratio = yOverX;
        offset = 270.0;
    }
    return static_cast<float>(static_cast<double>(std::atan(ratio)) * 180.0 / 3.141592653589793 + offset);
}

float Cartesian::azimuthLatLon(const Position&, const Position&) const
{
    return 0.0f;
}
