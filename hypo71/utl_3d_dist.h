#ifndef QUERL_HYPO71_UTL_3D_DIST_H
#define QUERL_HYPO71_UTL_3D_DIST_H

// Passes of the geodesic iteration before its last values are taken as they
// stand; a local network converges in a handful.
#define UTL_3D_DIST_MAX_PASSES 100

// Distances, azimuth and back-azimuth from an event to a station.
// ctype 0: inverse geodesic on the GRS80 ellipsoid (degrees in, edis in km);
// any other value: plane coordinates (lat as y, lon as x); 2 also scales both
// distances by 0.001.  Returns 1.
int utl_3d_dist(double elat, double elon, double sdep, double stalat, double stalon, double elev,
                double* hdis, double* edis, double* az, double* baz, int ctype);

#endif
