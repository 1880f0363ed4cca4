/*
 * Checks the longitude helpers that keep a station network whole when it straddles the 180 or 0
 * meridian. The tests start from the arc that leaves out the widest gap between stations, then
 * cover the choice between a signed and a 0..360 convention and wrapping into it. They go on to
 * arc-minute differences and whole-turn shifts, then the Cartesian projection near the cut. They
 * end with the station frame, whose origin sits at the middle of that arc, written in the file's
 * convention.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <string>
#include <vector>

#include "querl/cartesian.h"
#include "querl/longitude.h"
#include "querl/mystation.h"
#include "querl/station_frame.h"

namespace {

struct Box {
    float west, east;
};

// Smallest and largest longitude as written: the box that narrowToShortestArc starts from. The
// vector must not be empty, since front() is read.
Box plainBox(const std::vector<float>& lons)
{
    Box box{lons.front(), lons.front()};
    for (float lon : lons) {
        box.west = std::min(box.west, lon);
        box.east = std::max(box.east, lon);
    }
    return box;
}

// Builds one station per longitude, coded S0, S1 and so on, all at the same latitude and at
// elevation zero.
std::list<MyStation> stationsAt(const std::vector<double>& lons, double lat = 45.5)
{
    std::list<MyStation> stations;
    int n = 0;
    for (double lon : lons) {
        MyStation s;
        s.setCode("S" + std::to_string(n++));
        s.setLatitude(lat);
        s.setLongitude(lon);
        s.setElevation(0.0);
        stations.push_back(s);
    }
    return stations;
}

}  // namespace

// The narrowed east end may pass 180 or 360 so that east stays above west. For -100, 100 and 170
// the gaps are 200, 70 and, across the cut, 90. The 200-degree gap is left out, so the arc runs
// from 100 to -100 + 360 = 260. A tie with the plain span keeps the plain span.
TEST(ShortestArc, EndsOfTheArcThatLeavesOutTheWidestGap)
{
    struct Case {
        const char* what;
        std::vector<float> lons;
        float west, east;
    } cases[] = {
        {"across 180, written -180..180", {179.0f, -179.9f, 179.5f}, 179.0f, 180.1f},
        {"across 0, written 0..360", {359.5f, 0.5f, 358.0f}, 358.0f, 360.5f},
        {"across 0, written in a mix", {-0.5f, 359.0f, 0.5f}, 359.0f, 360.5f},
        {"across 180, written in a mix", {179.0f, 180.5f, -179.0f}, 179.0f, 181.0f},
        {"0 and 360 written for one meridian", {0.0f, 360.0f, 10.0f}, 0.0f, 10.0f},
        {"one meridian written two ways", {-10.0f, 350.0f}, -10.0f, -10.0f},
        {"one meridian written one way", {12.0f, 12.0f, 12.0f}, 12.0f, 12.0f},
        {"one station", {-179.9f}, -179.9f, -179.9f},
        {"plain span already shortest", {8.0376f, 9.9676f, 8.5f}, 8.0376f, 9.9676f},
        {"spread over more than 180", {0.0f, 100.0f, 200.0f, 250.0f}, 0.0f, 250.0f},
        {"plain span over 180, shortest across 180", {-100.0f, 100.0f, 170.0f}, 100.0f, 260.0f},
        {"tie with the plain span", {0.0f, 180.0f}, 0.0f, 180.0f},
        {"tie without the plain span", {-170.0f, 0.0f, 170.0f}, 0.0f, 190.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Box box = plainBox(c.lons);
        narrowToShortestArc(c.lons, box.west, box.east);
        EXPECT_FLOAT_EQ(box.west, c.west);
        EXPECT_FLOAT_EQ(box.east, c.east);
    }
}

// The frame of a network that crosses no cut is computed exactly as before.
TEST(ShortestArc, PlainSpanStaysBitForBit)
{
    std::vector<float> lons = {8.0376f, 9.9676f, 8.4688f, 8.8539f, 8.0284f};
    Box box = plainBox(lons);
    Box before = box;
    narrowToShortestArc(lons, box.west, box.east);
    // Exact comparison rather than EXPECT_FLOAT_EQ, so even one rounding step would fail.
    EXPECT_EQ(box.west, before.west);
    EXPECT_EQ(box.east, before.east);
}

// For 179, -179.9 and 179.5 the arc is 179..180.1, so the middle is 179.55, left beyond 180 rather
// than wrapped. The return value tells whether the plain span was narrowed.
TEST(ShortestArc, MiddleAndWhetherThePlainSpanWasNarrowed)
{
    struct Case {
        const char* what;
        std::vector<float> lons;
        float middle;
        bool narrowed;
    } cases[] = {
        {"across 180, written -180..180", {179.0f, -179.9f, 179.5f}, 179.55f, true},
        {"across 0, written in a mix", {-0.5f, 359.0f, 0.5f}, 359.75f, true},
        {"plain span already shortest", {8.0f, 10.0f, 8.5f}, 9.0f, false},
        {"no longitudes", {}, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at -1 so the empty case shows that middle is still written, as 0, when nothing is
        // narrowed.
        float middle = -1.0f;
        EXPECT_EQ(shortestArcMiddle(c.lons, middle), c.narrowed);
        EXPECT_FLOAT_EQ(middle, c.middle);
    }
}

// Positive only when some longitude is strictly above 180; exactly 180 and an empty list stay
// Signed.
TEST(LongitudeConvention, ChosenByAnyStationAbove180)
{
    EXPECT_EQ(conventionOf({8.0, 9.0}), LongitudeConvention::Signed);
    EXPECT_EQ(conventionOf({-179.9, 179.9, 180.0}), LongitudeConvention::Signed);
    EXPECT_EQ(conventionOf({-0.5, 0.5, 180.001}), LongitudeConvention::Positive);
    EXPECT_EQ(conventionOf({}), LongitudeConvention::Signed);
}

// Each convention keeps both of its ends: Signed leaves -180 and 180 as written, and Positive
// leaves 0 and 360. Values outside the range move by whole turns, so 540.25 becomes -179.75 and
// -359.5 becomes 0.5.
TEST(LongitudeConvention, WrapsIntoTheRangeAndKeepsItsEnds)
{
    struct Case {
        float lon;
        LongitudeConvention convention;
        float wrapped;
    } cases[] = {
        {180.0f, LongitudeConvention::Signed, 180.0f},
        {-180.0f, LongitudeConvention::Signed, -180.0f},
        {180.5f, LongitudeConvention::Signed, -179.5f},
        {-180.5f, LongitudeConvention::Signed, 179.5f},
        {540.25f, LongitudeConvention::Signed, 180.25f - 360.0f},
        {8.5f, LongitudeConvention::Signed, 8.5f},
        {0.0f, LongitudeConvention::Positive, 0.0f},
        {360.0f, LongitudeConvention::Positive, 360.0f},
        {-0.5f, LongitudeConvention::Positive, 359.5f},
        {360.5f, LongitudeConvention::Positive, 0.5f},
        {-359.5f, LongitudeConvention::Positive, 0.5f},
        {200.0f, LongitudeConvention::Positive, 200.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(intoConvention(c.lon, c.convention), c.wrapped) << c.lon;
}

// 10800 arc minutes is half a turn. Differences wrap into the range from -10800 up to, but not
// including, 10800, so 21567 - 21600 = -33. nearestTurn shifts its first argument by whole turns
// to lie nearest the second: -179.5 + 360 = 180.5.
TEST(LongitudeConvention, ArcMinuteDifferencesGoTheShortWay)
{
    EXPECT_EQ(wrapArcMinutes(-33.0f), -33.0f);
    EXPECT_EQ(wrapArcMinutes(10799.5f), 10799.5f);
    EXPECT_EQ(wrapArcMinutes(10800.0f), -10800.0f);
    EXPECT_EQ(wrapArcMinutes(-10800.0f), -10800.0f);
    EXPECT_EQ(wrapArcMinutes(-21567.0f), 33.0f);
    EXPECT_EQ(wrapArcMinutes(21567.0f), -33.0f);
    EXPECT_EQ(wrapArcMinutes(43233.0f), 33.0f);
    EXPECT_EQ(nearestTurn(-179.5f, 179.5f), 180.5f);
    EXPECT_EQ(nearestTurn(359.5f, 0.5f), -0.5f);
    EXPECT_EQ(nearestTurn(10.0f, 9.0f), 10.0f);
}

// One degree east across the cut is one degree east, and the way back
// writes it in the station file's convention.
TEST(Cartesian, ProjectsAcrossTheCut)
{
    struct Case {
        float origin, lon;
        LongitudeConvention convention;
        float back;
    } cases[] = {
        {179.5f, -179.5f, LongitudeConvention::Signed, -179.5f},
        {-179.5f, 179.5f, LongitudeConvention::Signed, 179.5f},
        {359.5f, 0.5f, LongitudeConvention::Positive, 0.5f},
        {0.5f, -0.5f, LongitudeConvention::Positive, 359.5f},
        {0.5f, 359.5f, LongitudeConvention::Positive, 359.5f},
    };
    // x for one degree east of a frame far from the cut; every case must match it in size.
    Cartesian reference(10.0f, 45.0f, 0.0f);
    float eastX = 0.0f, eastY = 0.0f;
    reference.toXYZ(11.0f, 45.0f, &eastX, &eastY);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        Cartesian frame(c.origin, 45.0f, 0.0f, c.convention);
        float x = 0.0f, y = 0.0f, lon = 0.0f, lat = 0.0f;
        frame.toXYZ(c.lon, 45.0f, &x, &y);
        // fabs because in the last two cases the point lies one degree west of its origin.
        EXPECT_NEAR(std::fabs(x), eastX, 0.01);
        EXPECT_NEAR(y, 0.0f, 0.01);
        frame.toLonLat(x, y, &lon, &lat);
        EXPECT_NEAR(lon, c.back, 1e-3);
        EXPECT_NEAR(lat, 45.0f, 1e-4);
    }
}

// The origin is stored in arc minutes, 60 times the centre in degrees. For 359, -0.5 and 2.0 the
// convention is Positive because 359 exceeds 180. The arc 359..362 then has middle 360.5, which
// wraps to 0.5, while a middle of exactly 360 or 180 stays at its convention's end.
TEST(StationFrame, CentredOnTheShortestArcInTheFilesConvention)
{
    struct Case {
        const char* what;
        std::vector<double> lons;
        float centre;
        LongitudeConvention convention;
    } cases[] = {
        {"across 180", {179.0, -179.0, 179.5}, 180.0f, LongitudeConvention::Signed},
        {"across 0 in 0..360", {359.0, 1.0, 0.5}, 360.0f, LongitudeConvention::Positive},
        {"across 0 in a mix", {359.0, -0.5, 2.0}, 0.5f, LongitudeConvention::Positive},
        {"plain", {8.0, 10.0}, 9.0f, LongitudeConvention::Signed},
        {"plain in 0..360", {200.0, 210.0}, 205.0f, LongitudeConvention::Positive},
        {"no stations", {}, 0.0f, LongitudeConvention::Signed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cartesian frame = stationFrame(stationsAt(c.lons));
        EXPECT_FLOAT_EQ(frame.orig_lon, 60.0f * c.centre);
        EXPECT_EQ(frame.lon_convention, c.convention);
    }
}
