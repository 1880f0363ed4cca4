/*
 * Checks utl_3d_dist against a table of station-event pairs and one nearly antipodal pair. The
 * last argument selects the geometry: 0 for ellipsoidal distances, and 1 and 2 for the planar
 * cases. Each call must return 1 and fill all four outputs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "hypo71/utl_3d_dist.h"

namespace {

// One table row: the event position and depth, the station position and elevation, the geometry
// selector, then the four expected outputs, each compared within the row's tolerance.
struct DistCase {
    const char* name;
    double elat, elon, sdep, stalat, stalon, elev;
    int ctype;
    double hdis, edis, az, baz;
    double tolerance;
};

TEST(Hypo71Distance, EllipsoidalAndPlanarCases)
{
    // Worked planar rows: in "planar height difference", offsets of 4 and 3 give edis 5, and the
    // depth of -12 gives hdis sqrt(25+144)=13. In mode 2, offsets of 400 and 300 give 500 but 0.5
    // is expected, a factor of 1/1000. For coincident points, 90/270 is expected in ellipsoidal
    // mode and 270/90 in planar mode.
    const DistCase cases[] = {
        {"one degree along the equator", 0, 0, 0, 0, 1, 0, 0, 111.3195, 111.3195, 90, 270, 5e-5},
        {"north-east at 40N", 40, -120, -10, 40.5, -119.5, 0, 0, 70.655, 69.944, 37.299, 217.622, 5e-4},
        {"same point", 12, 34, 0, 12, 34, 0, 0, 0, 0, 90, 270, 1e-9},
        {"planar due south", 0, 0, 0, -5, 0, 0, 1, 5, 5, 180, 360, 1e-6},
        {"planar due west", 0, 0, 0, 0, -5, 0, 1, 5, 5, 270, 90, 1e-6},
        {"planar same point", 3, 4, 0, 3, 4, 0, 1, 0, 0, 270, 90, 1e-6},
        {"planar north", 0, 0, 0, 2, 0, 0, 1, 2, 2, 0, 180, 1e-6},
        {"planar height difference", 0, 0, -12, 4, 3, 0, 1, 13, 5, 36.869898, 216.869898, 1e-5},
        {"planar mode 2 scales the distances", 0, 0, 0, 400, 300, 0, 2, 0.5, 0.5, 36.869898, 216.869898, 1e-6},
        {"planar south-west", 0, 0, 0, -1, -1, 0, 1, std::sqrt(2.0), std::sqrt(2.0), 225, 45, 1e-5},
    };
    for (const DistCase& c : cases) {
        // Every expected value is 0 or above, so the -1 start makes any output the call leaves
        // unwritten fail its check.
        double hdis = -1, edis = -1, az = -1, baz = -1;
        EXPECT_EQ(utl_3d_dist(c.elat, c.elon, c.sdep, c.stalat, c.stalon, c.elev, &hdis, &edis, &az, &baz, c.ctype),
                  1);
        EXPECT_NEAR(edis, c.edis, c.tolerance) << c.name;
        EXPECT_NEAR(hdis, c.hdis, c.tolerance) << c.name;
        EXPECT_NEAR(az, c.az, c.tolerance) << c.name;
        EXPECT_NEAR(baz, c.baz, c.tolerance) << c.name;
    }
}

TEST(Hypo71Distance, NearlyAntipodalPointsStayFinite)
{
    double hdis, edis, az, baz;
    // A station 0.3 degrees off the antipode of the event; only finiteness and an azimuth in [0,
    // 360) are checked.
    EXPECT_EQ(utl_3d_dist(0.0, 0.0, 0.0, 0.3, 179.8, 0.0, &hdis, &edis, &az, &baz, 0), 1);
    EXPECT_TRUE(std::isfinite(hdis));
    EXPECT_TRUE(std::isfinite(edis));
    EXPECT_TRUE(std::isfinite(az));
    EXPECT_TRUE(std::isfinite(baz));
    EXPECT_GE(az, 0.0);
    EXPECT_LT(az, 360.0);
}

}
