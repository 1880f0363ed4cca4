/*
 * Checks the small geometry types: Position's defaults, arithmetic, distances, stream output and
 * running bounds; ArrayIndex's flattening of three grid indexes and its bounds test; and
 * Cartesian's mapping between longitude/latitude and a local x/y frame in km, its round trips and
 * its azimuths.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>

#include "querl/arrayindex.h"
#include "querl/cartesian.h"
#include "querl/position.h"

TEST(Position, DefaultsAndConstructors)
{
    Position p;
    // A default Position holds FLT_MIN, the smallest positive normal float, in each coordinate,
    // not zero and not the most negative float.
    EXPECT_EQ(p.x, FLT_MIN);
    EXPECT_EQ(p.y, FLT_MIN);
    EXPECT_EQ(p.z, FLT_MIN);
    EXPECT_FLOAT_EQ(p.x, 1.17549435e-38f);
    Position q(2, 3);
    EXPECT_EQ(q.z, 0.0f);
    Position s = Position(1, 2, 3) + Position(0.5f, -1, 2);
    EXPECT_EQ(s.x, 1.5f);
    EXPECT_EQ(s.y, 1.0f);
    EXPECT_EQ(s.z, 5.0f);
    Position d = Position(1, 2, 3) - Position(0.5f, -1, 2);
    EXPECT_EQ(d.x, 0.5f);
    EXPECT_EQ(d.y, 3.0f);
    EXPECT_EQ(d.z, 1.0f);
    EXPECT_TRUE(Position(1, 2, 3) == Position(1, 2, 3));
    EXPECT_TRUE(Position(1, 2, 3) != Position(1, 2, 4));
}

TEST(Position, Distances)
{
    // pythag2d ignores z: the 3-4 horizontal offset gives 5 though z differs by 12; pythag3d of
    // (1,2,2) gives sqrt(9) = 3.
    EXPECT_DOUBLE_EQ(Position(3, 4, 7).pythag2d(Position(0, 0, -5)), 5.0);
    EXPECT_DOUBLE_EQ(Position(1, 2, 2).pythag3d(Position(0, 0, 0)), 3.0);

    // The squares are summed in single precision before the double root.
    float dx = 0.1f, dy = 0.2f;
    float s = dx * dx + dy * dy;
    // Exact equality pins the float sum, so a distance that squared in double would give the
    // different value checked on the next line.
    EXPECT_EQ(Position(0.1f, 0.2f, 0).pythag2d(Position(0, 0, 0)), std::sqrt(static_cast<double>(s)));
    EXPECT_NE(Position(0.1f, 0.2f, 0).pythag2d(Position(0, 0, 0)),
              std::sqrt(static_cast<double>(0.1f) * 0.1f + static_cast<double>(0.2f) * 0.2f));
}

TEST(Position, StreamUsesCurrentFormat)
{
    Position p(1.5f, -2.0f, 0.25f);
    std::ostringstream os;
    os << p;
    EXPECT_EQ(os.str(), "1.5 -2 0.25");
    std::ostringstream fixed;
    fixed.precision(2);
    // Each coordinate takes the stream's own flags and precision, so fixed with precision 2 prints
    // two decimals.
    fixed << std::fixed << p;
    EXPECT_EQ(fixed.str(), "1.50 -2.00 0.25");
}

TEST(Position, CheckMinMax)
{
    // Bounds start inverted, min at FLT_MAX and max at -FLT_MAX, so the first point sets both.
    Position min(FLT_MAX, FLT_MAX, 0), max(-FLT_MAX, -FLT_MAX, 0);
    // The two-float overload moves x and y only; z stays 0. NaN coordinates, below, leave both
    // bounds as they were.
    checkMinMax(5, -2, min, max);
    EXPECT_EQ(min, Position(5, -2, 0));
    EXPECT_EQ(max, Position(5, -2, 0));
    checkMinMax(5, 1, min, max);
    EXPECT_EQ(min, Position(5, -2, 0));
    EXPECT_EQ(max, Position(5, 1, 0));
    checkMinMax(NAN, NAN, min, max);
    EXPECT_EQ(min, Position(5, -2, 0));
    EXPECT_EQ(max, Position(5, 1, 0));

    Position min3(FLT_MAX, FLT_MAX, FLT_MAX), max3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    checkMinMax(Position(1, 2, -3), min3, max3);
    checkMinMax(Position(-1, 5, 4), min3, max3);
    EXPECT_EQ(min3, Position(-1, 2, -3));
    EXPECT_EQ(max3, Position(1, 5, 4));
}

TEST(ArrayIndex, FlatIndexAndBounds)
{
    ArrayIndex ai(4, 3, 2);
    // i runs fastest: i + j*4 + k*4*3, so (1,2,1) is 1 + 8 + 12 = 21; the two-index form drops k,
    // 1 + 2*4 = 9; number() is 4*3*2 = 24.
    EXPECT_EQ(ai(1, 2, 1), 21);
    EXPECT_EQ(ai(3, 2, 1), 23);
    EXPECT_EQ(ai(ArrayPosition(1, 2, 1)), 21);
    EXPECT_EQ(ai(1, 2), 9);
    EXPECT_EQ(ai.number(), 24);
    // ok fails once any index reaches its size or is negative.
    EXPECT_TRUE(ai.ok(3, 2, 1));
    EXPECT_FALSE(ai.ok(4, 0, 0));
    EXPECT_FALSE(ai.ok(0, 3, 0));
    EXPECT_FALSE(ai.ok(0, 0, 2));
    EXPECT_FALSE(ai.ok(-1, 0, 0));
    EXPECT_TRUE(ai.ok(3, 2));
    EXPECT_FALSE(ai.ok(3, 3));

    EXPECT_EQ(ArrayIndex().number(), -1);
    ArrayPosition ap;
    EXPECT_EQ(ap.i, -1);
    EXPECT_EQ(ap.j, -1);
    EXPECT_EQ(ap.k, -1);
}

TEST(Cartesian, DefaultIsZero)
{
    Cartesian c;
    EXPECT_EQ(c.orig_lon, 0.0f);
    EXPECT_EQ(c.orig_lat, 0.0f);
    EXPECT_EQ(c.lat_fac, 0.0);
    EXPECT_EQ(c.lon_fac, 0.0);
    EXPECT_EQ(c.snr, 0.0);
    EXPECT_EQ(c.csr, 0.0);
}

TEST(Cartesian, FrameFactorsAtEquator)
{
    // The arguments are origin longitude, latitude and rotation, as the round-trip cases show.
    Cartesian c(0, 0, 0);
    EXPECT_NEAR(c.lat_fac, 1.84291, 1e-5);
    EXPECT_NEAR(c.lon_fac, 1.85533, 1e-5);
    float x, y;
    c.toXYZ(1, 0, &x, &y);
    EXPECT_NEAR(x, 111.32, 0.01);
    EXPECT_NEAR(y, 0.0, 1e-4);
    c.toXYZ(0, 1, &x, &y);
    EXPECT_NEAR(x, 0.0, 1e-4);
    EXPECT_NEAR(y, 110.57, 0.01);
}

TEST(Cartesian, RoundTrips)
{
    struct Case {
        float rota, lon, lat, x, y;
    } cases[] = {
        {0, 11, 45, 78.85f, 0.0f},
        {0, 10, 46, 0.0f, 111.13f},
        {30, 11, 45, 68.28f, 39.42f},
        {0, 10, 45, 0.0f, 0.0f},
    };
    for (const Case& tc : cases) {
        Cartesian c(10, 45, tc.rota);
        float x, y, lon, lat;
        EXPECT_TRUE(c.toXYZ(tc.lon, tc.lat, &x, &y));
        EXPECT_NEAR(x, tc.x, 0.01) << tc.rota << " " << tc.lon << " " << tc.lat;
        EXPECT_NEAR(y, tc.y, 0.01) << tc.rota << " " << tc.lon << " " << tc.lat;
        EXPECT_TRUE(c.toLonLat(x, y, &lon, &lat));
        EXPECT_NEAR(lon, tc.lon, 1e-4);
        EXPECT_NEAR(lat, tc.lat, 1e-4);
    }
}

TEST(Cartesian, Azimuths)
{
    struct Case {
        float x, y, az;
    } cases[] = {
        {1, 1, 45}, {1, -1, 135}, {-1, -1, 225}, {-1, 1, 315},
        {0, 1, 0}, {1, 0, 90}, {0, -1, 180}, {-1, 0, 270}, {3, 4, 36.8699f},
    };
    Cartesian c(10, 45, 0);
    for (const Case& tc : cases) {
        // The two z values differ so that only the horizontal offset can decide the angle.
        EXPECT_NEAR(c.azimuthXYZ(Position(0, 0, 5), Position(tc.x, tc.y, -7)), tc.az, 1e-3)
            << tc.x << " " << tc.y;
    }
    // A station straight under the origin has no direction: a finite 0.
    EXPECT_EQ(c.azimuthXYZ(Position(2, 3, 0), Position(2, 3, -10)), 0.0f);
    EXPECT_EQ(c.azimuthLatLon(Position(1, 2, 3), Position(4, 5, 6)), 0.0f);
}
