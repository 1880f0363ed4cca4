/*
 * Computes the hypocentral and epicentral distance, azimuth and back azimuth between an event and
 * a station. With ctype 0 it works on an ellipsoid from latitudes and longitudes in degrees; with
 * any other ctype it works on a plane from coordinate differences. The ellipsoidal path iterates
 * the longitude difference until it settles, then sums a series for the arc length. The planar
 * path works in single precision, in the units of its inputs. Results go out through the four
 * pointers.
 */
#include "hypo71/utl_3d_dist.h"

#include <cmath>

namespace {

// A and B enter only through n; C scales the arc length, which is divided by 1000 for edis; RAD
// turns degrees into radians.
const double A = 6378137.0;
const double B = 6356752.3141;
const double C = 6399593.6259;
const double E2 = 0.00673949677548;
const double RAD = 0.017453292519943295;
const double LIMIT = 1e-7;

// A series in n of the sines of two, four and six times phi; phi 0 gives 0.
double reducedLatitude(double phi, double n)
{
    return phi - n * sin(2.0 * phi) + (n * n / 2.0) * sin(4.0 * phi) - (n * n * n / 3.0) * sin(6.0 * phi);
}

void ellipsoidal(double elat, double elon, double sdep, double stalat, double stalon, double elev,
                 double* hdis, double* edis, double* az, double* baz)
{
    const double n = (A - B) / (A + B);
    double phi1 = elat * RAD;
    double phi2 = stalat * RAD;
    double L = stalon * RAD - elon * RAD;
    double beta1 = reducedLatitude(phi1, n);
    double beta2 = reducedLatitude(phi2, n);

    double lambda = L;
    double sigma = 0.0, q = 0.0, k1 = 0.0, delta1 = 0.0, delta2 = 0.0;
    // Starts from the plain longitude difference and repeats until a pass changes lambda by no
    // more than LIMIT, or UTL_3D_DIST_MAX_PASSES passes are done.
    for (int pass = 0; pass < UTL_3D_DIST_MAX_PASSES; ++pass) {
        double p1 = cos(lambda / 2.0) * cos((beta2 - beta1) / 2.0);
        double r1 = sin(lambda / 2.0) * sin((beta2 + beta1) / 2.0);
        double p2 = cos(lambda / 2.0) * sin((beta2 - beta1) / 2.0);
        double r2 = sin(lambda / 2.0) * cos((beta2 + beta1) / 2.0);
        sigma = 2.0 * atan(sqrt((p2 * p2 + r2 * r2) / (p1 * p1 + r1 * r1)));
        delta1 = atan2(p1, r1);
        delta2 = atan2(p2, r2);
        double alpha = delta1 - delta2;
        double s0 = cos(beta1) * sin(alpha);
        double sigma1 = atan2(cos(beta1) * cos(alpha), sin(beta1));
        q = sigma - 2.0 * sigma1;
        double w = sqrt(1.0 + E2 - E2 * s0 * s0);
        k1 = (w - 1.0) / (w + 1.0);
        double next = L + (E2 / (1.0 + E2)) * s0
                              * ((sigma / 2.0) * (1.0 + n - k1 / 2.0 - k1 * k1 / 4.0)
                                 - sin(sigma) * (k1 / 4.0) * cos(q)
                                 + sin(2.0 * sigma) * (k1 * k1 / 16.0) * cos(2.0 * q));
        // Written as not-greater so that a NaN difference also ends the loop.
        bool converged = !(fabs(lambda - next) > LIMIT);
        lambda = next;
        if (converged) break;
    }

    // sigma, q and k1 are the values from the last pass.
    double k13 = k1 * k1 * k1;
    double s = (sigma + sin(sigma) * (k1 - 0.375 * k13) * cos(q) - sin(2.0 * sigma) * (k1 * k1 / 8.0) * cos(2.0 * q)
                + sin(3.0 * sigma) * (k13 / 24.0) * cos(3.0 * q))
               * (C * (1.0 + k1 * k1 / 4.0) / (1.0 - k1)) / (1.0 + E2);

    // Both angles are differences of atan2 results, so they lie within (-360, 360), and one added
    // 360 brings a negative one into [0, 360).
    double forward = (delta1 - delta2) / RAD;
    double back = -(delta1 + delta2) / RAD;
    if (forward < 0.0) forward += 360.0;
    if (back < 0.0) back += 360.0;
    *az = forward;
    *baz = back;
    *edis = s / 1000.0;
    // The epicentral distance and the height difference are the two legs of the straight line.
    double dz = elev - sdep;
    *hdis = sqrt(*edis * *edis + dz * dz);
}

void planar(double elat, double elon, double sdep, double stalat, double stalon, double elev, double* hdis,
            double* edis, double* az, double* baz, int ctype)
{
    // Computed in float, so the results have single precision although they are returned as
    // double.
    float dx = static_cast<float>(stalon - elon);
    float dy = static_cast<float>(stalat - elat);
    float dz = static_cast<float>(elev - sdep);
    float sum3 = dx * dx + dy * dy + dz * dz;
    float sum2 = dx * dx + dy * dy;
    *hdis = sqrt(static_cast<double>(sum3));
    *edis = sqrt(static_cast<double>(sum2));

    // Points on an axis get exact compass values: 0, 180, 90 or 270; equal points fall to the last
    // branch and get 270. Otherwise dx 1, dy 1 gives 45.
    if (dx != 0.0f && dy != 0.0f) {
        *az = atan2(static_cast<double>(dx), static_cast<double>(dy)) * 180.0 / M_PI;
    } else if (dy != 0.0f) {
        *az = dy > 0.0f ? 0.0 : 180.0;
    } else {
        *az = dx > 0.0f ? 90.0 : 270.0;
    }
    if (*az < 0.0) *az += 360.0;
    *baz = *az + 180.0;
    // For example, az 45 gives 225 and az 270 gives 90, while az 180 gives 360, not 0.
    if (*baz > 360.0) *baz -= 360.0;

    // ctype 2 scales only the distances, by a thousandth; the angles are unchanged.
    if (ctype == 2) {
        *hdis *= 0.001;
        *edis *= 0.001;
    }
}

}

int utl_3d_dist(double elat, double elon, double sdep, double stalat, double stalon, double elev,
                double* hdis, double* edis, double* az, double* baz, int ctype)
{
    if (ctype == 0)
        ellipsoidal(elat, elon, sdep, stalat, stalon, elev, hdis, edis, az, baz);
    else
        planar(elat, elon, sdep, stalat, stalon, elev, hdis, edis, az, baz, ctype);
    // Always 1, whichever path ran.
    return 1;
}
