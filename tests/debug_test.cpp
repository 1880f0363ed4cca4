/*
 * Tests debugPicks, which writes to std::cerr either 'list is empty' or an entry count followed by
 * one line per pick. Each line holds the station code, the pick time and the origin time in
 * parentheses, in fixed notation with three decimals. debugPicks leaves cerr in that format, so
 * the fixture restores flags and precision after each test.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <list>

#include "querl/debug.h"
#include "test_support.h"

namespace {

class DebugPicksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedFlags = std::cerr.flags();
        savedPrecision = std::cerr.precision();
    }
    void TearDown() override
    {
        std::cerr.flags(savedFlags);
        std::cerr.precision(savedPrecision);
    }

    std::string dump(std::list<MyPick>& picks)
    {
        CaptureFd capture(2);
        debugPicks(picks);
        std::cerr.flush();
        return capture.release();
    }

    std::ios::fmtflags savedFlags;
    std::streamsize savedPrecision;
};

TEST_F(DebugPicksTest, EmptyListWritesOnlyTheEmptyLine)
{
    std::list<MyPick> picks;
    EXPECT_EQ(dump(picks), "list is empty\n");
}

TEST_F(DebugPicksTest, WritesCountThenOneLinePerPickWithBothTimes)
{
    MyPick first;
    first.stationCode = "ABC";
    first.pickTime = 1000.5;
    first.originTime = 990.25;
    MyPick second;
    second.stationCode = "XY";
    second.pickTime = 1622505900.1234;
    std::list<MyPick> picks{first, second};

    // An unset originTime prints as -9999.000, and the long pick time is rounded to three decimals
    // in fixed notation.
    EXPECT_EQ(dump(picks), "2 entries\n"
                           "ABC 1000.500 (990.250)\n"
                           "XY 1622505900.123 (-9999.000)\n");
    EXPECT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks.front().stationCode, "ABC");
    EXPECT_TRUE(std::cerr.flags() & std::ios::fixed);
    EXPECT_EQ(std::cerr.precision(), 3);
}

}  // namespace
