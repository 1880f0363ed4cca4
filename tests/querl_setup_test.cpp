#include <gtest/gtest.h>

#include <iostream>
#include <list>
#include <string>

#include "kestrum/kestrum.h"
#include "querl/querl.h"
#include "test_support.h"

namespace {

// Stations east of the frame's centre lie 1 s from every node, the others
// out of reach.
float ttEastNear(const Position&, const Position& receiver, float& angle)
{
    angle = 0.0f;
    return receiver.x > 0.0f ? 1.0f : 100.0f;
}

MyStation station(const std::string& code, double lon, double lat, double elevation)
{
    MyStation s;
    s.setCode(code);
    s.setLongitude(lon);
    s.setLatitude(lat);
    s.setElevation(elevation);
    return s;
}

Querl::Param setupParam()
{
    Querl::Param p;
    p.ttFunc = ttEastNear;
    p.stackSpacing = 40.0f;
    p.stackDepth = 40.0f;
    p.stackWindow = 90.0f;
    p.associationThreshold = 2.0f;
    p.eventThreshold = 5;
    p.eventFilename = "events.txt";
    p.unusedPickFilename = "unusedpicks.txt";
    return p;
}

class EngineSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kestrumObj == nullptr) kestrumObj = new Kestrum();
    }

    ScratchDir dir;
};

} // namespace

TEST_F(EngineSetup, FrameIsCentredOnTheStationBoxAndHeightsAreKilometres)
{
    // The mean longitude would be 10.7 and the mean latitude 45.4.
    Querl q;
    ASSERT_TRUE(q.create(setupParam(), {station("A", 10.0, 45.0, 1000.0), station("B", 10.1, 45.2, 0.0),
                                        station("C", 12.0, 46.0, 1500.0)}, std::cerr));
    EXPECT_EQ(kestrumObj->cart.orig_lon, 660.0f);
    EXPECT_EQ(kestrumObj->cart.orig_lat, 2730.0f);
    EXPECT_EQ(kestrumObj->stationMap.at("A").z, 1.0f);
    EXPECT_EQ(kestrumObj->stationMap.at("B").z, 0.0f);
    EXPECT_EQ(kestrumObj->stationMap.at("C").z, 1.5000001f);
    EXPECT_LT(kestrumObj->stationMap.at("A").x, 0.0f);
    EXPECT_GT(kestrumObj->stationMap.at("C").x, 0.0f);
}

TEST_F(EngineSetup, RepeatedCodeTakesTheLaterIndex)
{
    // The first "A" lies west of the centre, out of every node's reach; the
    // second lies east, within reach. A pick of "A" reaches the grid, and
    // so the unused-pick file at the end, only through the later index.
    {
        EngineOutputs outputs;
        Querl::Param param = setupParam();
        outputs.open(param);
        Querl q;
        ASSERT_TRUE(q.create(param, {station("A", 10.0, 45.0, 0.0), station("A", 11.0, 45.0, 0.0),
                                            station("B", 10.5, 45.5, 0.0)}, std::cerr));
        ASSERT_EQ(kestrumObj->stationMap.size(), 2u);
        EXPECT_GT(kestrumObj->stationMap.at("A").x, 0.0f);

        MyPick pick;
        pick.stationCode = "A";
        pick.pickTime = 1400000000.0;
        pick.phaseHint = "P";
        CaptureFd err(2);
        q.addPick(pick);
        EXPECT_TRUE(q.tidy());
        EXPECT_EQ(err.release(), "");
    }
    EXPECT_EQ(readFile("unusedpicks.txt"), "A 1400000000.000 (P)\n");
}
