#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <list>
#include <string>

#include "querl/grid_check.h"
#include "querl/mystation.h"
#include "querl/querl.h"
#include "test_support.h"

namespace {

// 0.3 degrees apart both ways at the datum: a grid of 10 km cells 3 wide,
// 4 long and, to 25 km, 3 deep, with node centres at depths 22.5, 12.5 and
// 2.5 km. Its diagonal, the farthest distance sampled, is 50 km, the one
// before it 48.4375 km.
std::list<MyStation> twoStations()
{
    std::list<MyStation> stations(2);
    stations.front().setCode("A");
    stations.front().setLatitude(45.0);
    stations.front().setLongitude(8.0);
    stations.front().setElevation(0.0);
    stations.back().setCode("B");
    stations.back().setLatitude(45.3);
    stations.back().setLongitude(8.3);
    stations.back().setElevation(0.0);
    return stations;
}

// Travel times that are not a number only where the name says.
float notANumberIf(bool broken) { return broken ? std::numeric_limits<float>::quiet_NaN() : 1.0f; }
float deeperThan20(const Position& source, const Position&, float&) { return notANumberIf(-source.z > 20.0f); }
float deeperThan23(const Position& source, const Position&, float&) { return notANumberIf(-source.z > 23.0f); }
float shallowerThan5(const Position& source, const Position&, float&) { return notANumberIf(-source.z < 5.0f); }
float fartherThan49(const Position&, const Position& receiver, float&) { return notANumberIf(receiver.x > 49.0f); }
float fartherThan51(const Position&, const Position& receiver, float&) { return notANumberIf(receiver.x > 51.0f); }

}

// The check samples every node depth, the deepest and the shallowest
// included, and distances out to the grid's diagonal, and no further.
TEST(GridCheck, SamplesTheDepthsAndDistancesAtBothEnds)
{
    struct Case {
        const char* name;
        TravelTimeFunction tt;
        std::string err;
    } cases[] = {
        {"the deepest node centre", deeperThan20, "from depth 22.5 km to distance 0 km"},
        {"the shallowest node centre", shallowerThan5, "from depth 2.5 km to distance 0 km"},
        {"the diagonal", fartherThan49, "from depth 22.5 km to distance 50 km"},
        {"below the deepest node centre", deeperThan23, ""},
        {"beyond the diagonal", fartherThan51, ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Querl::Param param;
        param.ttFunc = tc.tt;
        param.stackSpacing = 10.0f;
        param.stackDepth = 25.0f;
        param.velmodFilename = "model.hdr";
        CaptureFd err(2);
        EXPECT_EQ(checkGrid(param, twoStations(), std::cerr), tc.err.empty());
        EXPECT_EQ(err.release(), tc.err.empty() ? ""
                                                : "[Querl] velocity model 'model.hdr': the travel time " + tc.err +
                                                      " is nan, not a finite number\n");
    }
}
