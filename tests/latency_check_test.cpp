/*
 * Checks the pick filter that rejects a pick falling within the latency of an accepted pick of the
 * same station, and logs each rejection to a file. Each parameterised case creates a filter with a
 * latency, hands it an open stream, offers picks at offsets from a fixed time, and compares each
 * accept or reject result with the expected one. It also compares the file's text, both while
 * filter and stream are alive and after both are destroyed. A separate test checks that a null or
 * failed stream is refused.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "querl/latency_check.h"
#include "test_support.h"

namespace {

struct Offer {
    const char* station;
    double offset;  // seconds after t
    bool accepted;
};

struct LatencyCase {
    const char* name;
    // Window in seconds. A pick exactly this far after a remembered pick of the same station is
    // still rejected, as WindowIncludesItsEnd shows.
    float latency;
    std::vector<Offer> offers;
    const char* log;  // the latency error file afterwards, with t = 1000000000.25
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const LatencyCase& c, std::ostream* os)
{
    *os << c.name;
}

class LatencyFilter : public ::testing::TestWithParam<LatencyCase> {};

MyPick pickAt(const std::string& code, double time)
{
    MyPick p;
    p.stationCode = code;
    p.pickTime = time;
    return p;
}

} // namespace

TEST_P(LatencyFilter, AcceptsAndLogs)
{
    const LatencyCase& c = GetParam();
    // A rejected pick is logged as its station code, a space and its time to three decimals, so A
    // at t + 0.5 writes A 1000000000.750.
    const double t = 1000000000.25;
    ScratchDir dir;
    {
        LatencyCheck check;
        std::ofstream file("latency_error.txt");
        ASSERT_TRUE(check.create("latency_error.txt", c.latency));
        ASSERT_TRUE(check.writeTo(&file));
        for (const Offer& o : c.offers)
            EXPECT_EQ(check.testPick(pickAt(o.station, t + o.offset)), o.accepted)
                << o.station << " at t + " << o.offset;
        // This read happens while check and file are still open, so each rejection must already be
        // flushed to disk when it is logged.
        EXPECT_EQ(readFile("latency_error.txt"), c.log) << "flushed line by line";
    }
    EXPECT_EQ(readFile("latency_error.txt"), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatencyFilter,
    ::testing::Values(
        LatencyCase{"WindowIncludesItsEnd",
                    0.5f,
                    {{"A", 0.0, true}, {"A", 0.5, false}, {"A", 0.6, true}},
                    "A 1000000000.750\n"},
        LatencyCase{"OtherStationsPass", 0.1f, {{"A", 0.0, true}, {"B", 0.0, true}}, ""},
        LatencyCase{"WalkPassesOtherStations",
                    0.1f,
                    {{"A", 0.0, true}, {"B", 0.05, true}, {"A", 0.08, false}},
                    "A 1000000000.330\n"},
        LatencyCase{"RejectedPickIsNotRemembered",
                    0.5f,
                    {{"A", 0.0, true}, {"A", 0.4, false}, {"A", 0.8, true}},
                    "A 1000000000.650\n"},
        LatencyCase{"EarlierPickOfSameStationIsRejected",
                    0.5f,
                    {{"A", 0.0, true}, {"A", -0.2, false}},
                    "A 1000000000.050\n"},
        LatencyCase{"OutOfOrderPickStopsTheWalk",
                    0.1f,
                    {{"A", 0.0, true}, {"E", -5.0, true}, {"A", 0.05, true}},
                    ""},
        LatencyCase{"CodesCompareExactly", 0.5f, {{"A", 0.0, true}, {"a", 0.1, true}, {"A ", 0.2, true}}, ""},
        // Forgotten by the first later pick twice the latency after it, here
        // a rejected one: the out-of-order A at t + 0.1 then finds nothing.
        LatencyCase{"ForgottenAfterTwiceTheLatency",
                    0.5f,
                    {{"A", 0.0, true}, {"B", 0.9, true}, {"B", 1.0, false}, {"A", 0.1, true}},
                    "B 1000000001.250\n"}),
    [](const ::testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

TEST(LatencyCheck, WritesOnlyToAFileThatCanBeWritten)
{
    LatencyCheck check;
    ASSERT_TRUE(check.create("latency_error.txt", 0.1f));
    // writeTo refuses a null stream and also one whose open failed because its directory does not
    // exist.
    EXPECT_FALSE(check.writeTo(nullptr));
    ScratchDir dir;
    std::ofstream failed("no/such/dir/latency_error.txt");
    EXPECT_FALSE(check.writeTo(&failed));
}
