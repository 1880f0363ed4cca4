#include <gtest/gtest.h>

#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "querl/mystation.h"
#include "querl/position.h"
#include "querl/stack.h"
#include "querl/station_reach.h"
#include "test_support.h"

namespace {

std::list<MyStation> stations(const std::vector<std::string>& codes)
{
    std::list<MyStation> list(codes.size());
    auto code = codes.begin();
    for (MyStation& station : list) station.setCode(*code++);
    return list;
}

float straightAt6(const Position& source, const Position& receiver, float& angle)
{
    angle = 0.0f;
    return source.pythag3d(receiver) / 6.0f;
}

}

// Reach ends just under 20 s; a station at 20 s or more is named with its
// time and the run goes on, unless no station is in reach at all.
TEST(StationReach, NamesStationsNoNodeReaches)
{
    const std::string out = "' lies out of every node's reach: its least P travel time to a node is ";
    const std::string tail = " s, so its picks can join no event\n";
    struct Case {
        std::vector<float> least;
        bool ok;
        std::string err;
    } cases[] = {
        {{0.5f, 19.999f, 3.0f}, true, ""},
        {{0.5f, 20.0f, 3.0f}, true, "Querl::create: station 'B" + out + "20.000" + tail},
        {{25.25f, 19.0f, 1e6f}, true,
         "Querl::create: station 'A" + out + "25.250" + tail + "Querl::create: station 'C" + out + "1000000.000" + tail},
        {{31.0f, 20.5f, 22.0f}, false,
         "Querl::create: every station lies out of every node's reach: the least P travel time from a node to a "
         "station is 20.500 s (station 'B'), so no pick can join an event\n"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.err);
        CaptureFd err(2);
        EXPECT_EQ(checkStationReach(stations({"A", "B", "C"}), tc.least, std::cerr), tc.ok);
        EXPECT_EQ(err.release(), tc.err);
    }
}

// One column of nodes 20 km apart, the top one at the first station: the
// second station, 35 km down, lies 5 km from the nearest.
TEST(StationReach, GridGivesEachStationItsLeastNodeTime)
{
    Stack stack;
    std::list<Position> positions = {Position(0.0f, 0.0f, 0.0f), Position(0.0f, 0.0f, -35.0f)};
    ASSERT_TRUE(stack.create(20.0f, 100.0f, straightAt6, positions, std::cerr));
    std::vector<float> least = stack.leastTravelTimes();
    ASSERT_EQ(least.size(), 2u);
    EXPECT_FLOAT_EQ(least[0], 0.0f);
    EXPECT_FLOAT_EQ(least[1], 5.0f / 6.0f);
}
