#ifndef QUERL_CARTESIAN_H
#define QUERL_CARTESIAN_H

#include "querl/longitude.h"
#include "querl/position.h"

// HYPO71's short-distance flat-earth conversion around an origin, optionally
// rotated. Angles in degrees, lengths in km. Longitude differences are taken
// the short way round, and longitudes come back in the frame's convention.
class Cartesian {
public:
    Cartesian();
    Cartesian(float lon, float lat, float rota,
              LongitudeConvention convention = LongitudeConvention::Signed);
    Cartesian(const Cartesian&) = default;
    Cartesian& operator=(const Cartesian&) = default;
    virtual ~Cartesian();

    bool toXYZ(float lon, float lat, float* x, float* y) const;
    bool toLonLat(float x, float y, float* lon, float* lat) const;
    float azimuthXYZ(const Position& originPos, const Position& stationPos) const;
    float azimuthLatLon(const Position& originPos, const Position& stationPos) const;

    float orig_lon;
    float orig_lat;
    double lat_fac;
    double lon_fac;
    double snr;
    double csr;
    LongitudeConvention lon_convention;
};

#endif
