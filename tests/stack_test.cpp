/*
 * Tests for the pick-association grid: the origin-time statistics of Interval, a single StackNode
 * that holds picks per station, clusters them by trial origin time and ages them out, and the
 * Stack that lays nodes over the stations and shares each pick among them. Most tests place
 * stations with ttFromReceiverX, so a station's x is its travel time from every node and each
 * pick's trial origin time can be set by hand. Grid-wide results such as node centres and
 * candidates are read back through nodeCentres. The death tests break shared picks or merge
 * scratch on purpose and need QUERL_CHECKS for the checks to exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <list>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_failure.h"
#include "querl/event.h"
#include "querl/shared_pick.h"
#include "querl/stack.h"
#include "test_support.h"

namespace {

// The receiver's x is the travel time: lets a test place a station at any
// travel time from every node.
float ttFromReceiverX(const Position&, const Position& receiver, float& angle)
{
    angle = 0.0f;
    return receiver.x;
}

// Every station is at zero travel time from every node, so a pick's trial origin time is its pick
// time; used where only the grid layout matters.
float ttZero(const Position&, const Position&, float& angle)
{
    angle = 0.0f;
    return 0.0f;
}

// The straight-line distance divided by 6: time rises with distance, so each station's least time
// belongs to its nearest node centre.
float ttStraightAt6(const Position& source, const Position& receiver, float& angle)
{
    angle = 0.0f;
    return source.pythag3d(receiver) / 6.0f;
}

// The index is what the tests compare; the phase hint defaults to P.
MyPick pickAt(const std::string& code, double time, int index, const std::string& hint = "P")
{
    MyPick p;
    p.stationCode = code;
    p.pickTime = time;
    p.phaseHint = hint;
    p.index = index;
    return p;
}

// Keeps list order, so an expectation checks the order as well as the members.
std::vector<int> indexes(const std::list<MyPick>& picks)
{
    std::vector<int> out;
    for (const MyPick& p : picks) out.push_back(p.index);
    return out;
}

// A node with one station per travel time; station n has index n.
StackNode nodeWithTravelTimes(const std::vector<float>& travelTimes)
{
    // The station's x is its travel time under ttFromReceiverX; the node's own centre is arbitrary
    // and is later checked as the candidate's location.
    std::list<Position> stations;
    for (float t : travelTimes) stations.push_back(Position(t, 0.0f, 0.0f));
    StackNode node(Position(1.0f, 2.0f, -3.0f), ArrayPosition(0, 0, 0));
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that
    // returns a value.
    EXPECT_TRUE(node.create(stations, ttFromReceiverX, std::cerr));
    return node;
}

// Every node holds the one pick, so with a threshold of 1 every node
// proposes a candidate at its own centre, in node order.
std::vector<Position> nodeCentres(Stack& stack, std::map<std::string, int>& stationMap)
{
    std::list<Torv::Event> candidates;
    // std::map keeps keys sorted, so the pick goes to the alphabetically first station; with
    // ttZero every node sees origin time 1000.
    EXPECT_TRUE(stack.addPick(stationMap, pickAt(stationMap.begin()->first, 1000.0, 0)));
    EXPECT_TRUE(stack.identifyNewEvents(1, 2.0f, candidates));
    std::vector<Position> centres;
    for (const Torv::Event& e : candidates) centres.push_back(e.location);
    return centres;
}

} // namespace

// The empty interval gives origin 0 and RMS 999; 99 and 101 give mean 100 and RMS sqrt((1 + 1) /
// 2) = 1.
TEST(Interval, Statistics)
{
    Interval empty;
    EXPECT_EQ(empty.averageOriginTime(), 0.0);
    EXPECT_EQ(empty.averageRMS(), 999.0);

    Interval pair;
    for (double t : {99.0, 101.0}) {
        MyPick p;
        p.originTime = t;
        pair.push_back(p);
    }
    EXPECT_EQ(pair.averageOriginTime(), 100.0);
    EXPECT_EQ(pair.averageRMS(), 1.0);

    // The squared deviations are summed in single precision: 0.0225 twice
    // gives 0.15000000298023222, not 0.15.
    Interval rounded;
    for (double t : {0.0, 0.3}) {
        MyPick p;
        p.originTime = t;
        rounded.push_back(p);
    }
    EXPECT_EQ(rounded.averageRMS(), 0.15000000298023222);
    // The ordering is strict: the empty interval comes before the pair, and the pair never comes
    // before itself.
    EXPECT_TRUE(empty < pair);
    EXPECT_FALSE(pair < empty);
    EXPECT_FALSE(pair < pair);
}

TEST(StackNode, ReachIsStrictlyUnderTwentySeconds)
{
    // Both associations return true, yet only the pick whose travel time is below 20 s is held
    // afterwards.
    StackNode node = nodeWithTravelTimes({20.0f, 19.999f});
    EXPECT_TRUE(node.associate(0, pickAt("FAR", 1000.0, 0)));
    EXPECT_TRUE(node.associate(1, pickAt("NEAR", 1000.0, 1, "S")));

    std::list<MyPick> held;
    node.tidyPicks(held);
    ASSERT_EQ(indexes(held), std::vector<int>({1}));
    // An S pick is entered with the P travel time.
    EXPECT_EQ(held.front().originTime, 1000.0 - static_cast<double>(19.999f));
    EXPECT_EQ(held.front().phaseHint, "S");
    // The second clean shows that cleaning an already emptied node is allowed.
    node.clean();
    node.clean();
}

TEST(StackNode, CreateWithoutStationsFails)
{
    StackNode node;
    // CaptureFd takes over file descriptor 2, and release gives back what was written to stderr.
    CaptureFd err(2);
    EXPECT_FALSE(node.create({}, ttZero, std::cerr));
    EXPECT_EQ(err.release(), "StackNode::create: no station positions given\n");
    node.clean();
}

// Each pick is 10 s after T + its offset at a station 10 s away, so its trial origin time is T +
// offset. eventThreshold is the least pick count and originThreshold the window width in seconds;
// originOffset and rms are the expected mean minus T and the spread.
struct ClusterCase {
    const char* name;
    std::vector<double> originOffsets;
    unsigned int eventThreshold;
    float originThreshold;
    bool found;
    std::vector<int> members;  // indexes of the candidate's picks, in time order
    double originOffset;
    double rms;
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const ClusterCase& c, std::ostream* os)
{
    *os << c.name;
}

class StackNodeClusters : public ::testing::TestWithParam<ClusterCase> {};

// At T = 1.4e9, neighbouring floats lie 128 s apart, so offsets of a second survive only if times
// stay in double.
TEST_P(StackNodeClusters, Candidate)
{
    const ClusterCase& c = GetParam();
    const double T = 1.4e9;
    StackNode node = nodeWithTravelTimes({10.0f});
    for (size_t n = 0; n < c.originOffsets.size(); ++n)
        node.associate(0, pickAt("A", T + 10.0 + c.originOffsets[n], static_cast<int>(n)));

    // The event is filled with marker values, so a failed search can be shown to leave it
    // untouched.
    Torv::Event event(5.0, 7.0f, Position(9.0f, 9.0f, 9.0f), std::list<MyPick>());
    ASSERT_EQ(node.identifyEvent(c.eventThreshold, c.originThreshold, event), c.found);
    if (!c.found) {
        EXPECT_EQ(event.originTime, 5.0);
        EXPECT_EQ(event.rms, 7.0f);
        EXPECT_TRUE(event.pickList.empty());
    } else {
        EXPECT_EQ(indexes(event.pickList), c.members);
        EXPECT_DOUBLE_EQ(event.originTime, T + c.originOffset);
        EXPECT_FLOAT_EQ(event.rms, static_cast<float>(c.rms));
        EXPECT_EQ(event.location, Position(1.0f, 2.0f, -3.0f));
        // Each held pick's origin time is its pick time minus the station's 10 s travel time.
        for (const MyPick& p : event.pickList) EXPECT_EQ(p.originTime, p.pickTime - 10.0);
    }
    node.clean();
}

// Traced cases: offsets 0–3 with a 2 s window give two three-pick windows, and the later one,
// {1,2,3}, wins with mean 2 and RMS sqrt(2/3). Offsets 0 and 2 fit one window, so its end is
// inclusive. Offsets 3, -1, 1 sort to -1, 1, 3; the tie goes to {1, 3}, which is picks 2 and 0,
// with mean 2 and RMS 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StackNodeClusters,
    ::testing::Values(
        ClusterCase{"LaterStartingWinsTie", {0, 1, 2, 3}, 3, 2.0f, true, {1, 2, 3}, 2.0, std::sqrt(2.0 / 3.0)},
        ClusterCase{"EndOfWindowInside", {0, 2}, 2, 2.0f, true, {0, 1}, 1.0, 1.0},
        ClusterCase{"LargestClusterTooSmall", {0, 5, 10, 11}, 3, 2.0f, false, {}, 0, 0},
        ClusterCase{"EqualTimesHaveZeroRms", {4, 4, 4}, 3, 0.0f, true, {0, 1, 2}, 4.0, 0.0},
        ClusterCase{"SortedByOriginTime", {3, -1, 1}, 2, 2.0f, true, {2, 0}, 2.0, 1.0},
        ClusterCase{"NegativeWindowGivesEmptyClusters", {0, 0, 0}, 1, -1.0f, false, {}, 0, 0},
        ClusterCase{"NaNWindowGivesEmptyClusters", {0, 0, 0}, 1, NAN, false, {}, 0, 0},
        ClusterCase{"NoPicksEvenAtThresholdZero", {}, 0, 2.0f, false, {}, 0, 0},
        // A time that is not a number goes behind every other and starts an
        // empty cluster.
        ClusterCase{"NaNTimeGoesLast", {NAN, 1, 2, 0, NAN}, 3, 2.0f, true, {3, 1, 2}, 1.0, std::sqrt(2.0 / 3.0)}),
    [](const ::testing::TestParamInfo<ClusterCase>& info) { return std::string(info.param.name); });

// A search with another threshold measures the new largest cluster afresh:
// 1 s gives the first three picks, 3 s all four.
TEST(StackNode, SearchesWithTwoThresholdsMeasureTheirOwnClusters)
{
    const double T = 1.4e9;
    StackNode node = nodeWithTravelTimes({10.0f});
    const double offsets[] = {0.0, 0.5, 1.0, 2.2};
    for (int n = 0; n < 4; ++n) node.associate(0, pickAt("A", T + 10.0 + offsets[n], n));

    struct Search {
        float originThreshold;
        std::vector<int> members;
        double originOffset;
        double rms;
    };
    // Window 1 s: 0, 0.5 and 1 give mean 0.5 and squares 0.25 + 0 + 0.25 over 3 = 1/6. Window 3 s:
    // mean 3.7 / 4 = 0.925, with squared deviations summing to 2.6675, over 4 = 0.666875.
    for (const Search& s : {Search{1.0f, {0, 1, 2}, 0.5, std::sqrt(1.0 / 6.0)},
                            Search{3.0f, {0, 1, 2, 3}, 0.925, std::sqrt(0.666875)}}) {
        Torv::Event event;
        ASSERT_TRUE(node.identifyEvent(3, s.originThreshold, event));
        EXPECT_EQ(indexes(event.pickList), s.members) << s.originThreshold << " s";
        EXPECT_NEAR(event.originTime, T + s.originOffset, 1e-6) << s.originThreshold << " s";
        EXPECT_NEAR(event.rms, s.rms, 1e-4) << s.originThreshold << " s";
    }
}

TEST(StackNode, TooFewPicksKeepTheirOrder)
{
    // Trial origin times 95 and 90: sorting would swap the two picks.
    StackNode node = nodeWithTravelTimes({5.0f, 10.0f});
    node.associate(0, pickAt("A", 100.0, 0));
    node.associate(1, pickAt("B", 100.0, 1));
    Torv::Event event;
    EXPECT_FALSE(node.identifyEvent(3, 2.0f, event));

    std::list<MyPick> old;
    // A cut-off after both picks moves them out in their held order, 0 then 1, and the return is
    // the count left, here 0.
    EXPECT_EQ(node.cleanOldPicks(1.0e9f, old), 0u);
    EXPECT_EQ(indexes(old), std::vector<int>({0, 1}));
    node.clean();
}

TEST(StackNode, AgeOutRemovalAndEmptying)
{
    StackNode node = nodeWithTravelTimes({1.0f});
    node.associate(0, pickAt("A", 99.0, 0));
    node.associate(0, pickAt("A", 100.0, 1));
    node.associate(0, pickAt("A", 101.0, 2));
    node.associate(0, pickAt("A", 98.0, 3));

    std::list<MyPick> old = {pickAt("X", 1.0, 77)};
    // A pick exactly at the cut-off stays.
    EXPECT_EQ(node.cleanOldPicks(100.0f, old), 2u);
    EXPECT_EQ(indexes(old), std::vector<int>({77, 0, 3}));

    std::list<MyPick> gone = {pickAt("A", 0.0, 42), pickAt("A", 0.0, 2)};
    // Index 42 is held by no entry and is ignored; index 2 removes the pick at 101.
    node.cleanPicks(gone);
    std::list<MyPick> held = {pickAt("X", 100.5, 50), pickAt("X", 90.0, 51)};
    // The node's one remaining pick, index 1, comes before the 50 and 51 already in the list.
    // Tidying also empties the node, so a second call adds nothing.
    node.tidyPicks(held);
    EXPECT_EQ(indexes(held), std::vector<int>({1, 50, 51}));
    std::list<MyPick> again;
    node.tidyPicks(again);
    EXPECT_TRUE(again.empty());
    node.clean();
}

// An insert whose storage cannot grow leaves the node as it was and the pick
// with the holders it had, so the pick is freed with its last holder.
TEST(StackNode, FailedInsertLeavesNodeAndShareAsTheyWere)
{
    int failures = 0;
    // Node sizes from 0 to 9 picks, so the failing insert meets storage both with room to spare
    // and without it.
    for (int held = 0; held <= 9; ++held) {
        StackNode node = nodeWithTravelTimes({1.0f, 2.0f});
        for (int k = 0; k < held; ++k) node.associate(k % 2, pickAt("A", 100.0 + 0.5 * k, k));
        Torv::Event event;
        // The search runs before the copy, so the twin also carries whatever state a search
        // leaves.
        node.identifyEvent(1, 2.0f, event);
        StackNode twin = node;
        SharedPick pick(pickAt("B", 101.2, 99));

        bool threw = false;
        {
            // The injected failure is armed only inside this scope.
            AllocFailure fail(0);
            try {
                node.associateShared(0, pick);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // An exception comes out exactly when an allocation was made to fail.
            EXPECT_EQ(threw, fail.fired());
        }
        failures += threw ? 1 : 0;
        node.checkInvariants();
        // The test's own SharedPick is one holder; a held entry adds a second.
        EXPECT_EQ(pick.holders(), threw ? 1u : 2u) << held << " picks held";
        EXPECT_EQ(node.size(), static_cast<size_t>(held) + (threw ? 0 : 1));

        // Afterwards the node goes on as one that never failed.
        if (threw) node.associateShared(0, pick);
        twin.associateShared(0, pick);
        // The test, node and twin each hold a share.
        EXPECT_EQ(pick.holders(), 3u);
        node.checkInvariants();
        Torv::Event mine;
        Torv::Event theirs;
        EXPECT_EQ(node.identifyEvent(2, 1.0f, mine), twin.identifyEvent(2, 1.0f, theirs));
        EXPECT_EQ(indexes(mine.pickList), indexes(theirs.pickList));
        EXPECT_EQ(mine.rms, theirs.rms);
        std::list<MyPick> a;
        std::list<MyPick> b;
        node.tidyPicks(a);
        twin.tidyPicks(b);
        EXPECT_EQ(indexes(a), indexes(b)) << held << " picks held";
        // Tidying gives back both nodes' shares, leaving only the test's own.
        EXPECT_EQ(pick.holders(), 1u);
        node.clean();
    }
    // Storage grows only now and then: some inserts found room.
    EXPECT_GT(failures, 1);
    EXPECT_LT(failures, 10);
}

#ifdef QUERL_CHECKS
// A holder that changes a shared pick under the node breaks its oldest time.
TEST(StackNodeDeathTest, ChecksCatchAChangedPick)
{
    StackNode node = nodeWithTravelTimes({1.0f});
    SharedPick pick(pickAt("A", 100.0, 0));
    node.associateShared(0, pick);
    node.checkInvariants();
    // Rewriting the time through const_cast bypasses the node, so its recorded oldest time no
    // longer matches.
    const_cast<MyPick&>(*pick).pickTime = 50.0;
    EXPECT_DEATH(node.checkInvariants(), "invariant broken: oldestPickTime");
    node.clean();
}
#endif

// A share that no node's entry holds, as one that an operation failed to
// give back would be, leaves the pick more holders than entries.
TEST(StackDeathTest, ShareCountMustEqualTheEntriesHoldingIt)
{
#ifndef QUERL_CHECKS
    GTEST_SKIP() << "the grid check is compiled only when QUERL_CHECKS is defined";
#endif
    StackNode nodes[] = {nodeWithTravelTimes({1.0f}), nodeWithTravelTimes({1.0f})};
    {
        SharedPick pick(pickAt("A", 100.0, 0));
        // Once the scope ends, the two node entries are the only holders, so the share count
        // equals the entry count and the check passes.
        for (StackNode& node : nodes) node.associateShared(0, pick);
    }
    Stack::checkShareCounts(nodes, 2);

    std::vector<const StackNode::Entry*> held;
    nodes[1].listOrder(held);
    ASSERT_EQ(held.size(), 1u);
    // An extra share held here makes three holders against two entries.
    const SharedPick kept = held.front()->pick.share();
    EXPECT_DEATH(Stack::checkShareCounts(nodes, 2), "invariant broken");
}

// A real grid of two nodes that hold the same two picks; the second node's
// entries are there to be broken.
class StackGridDeathTest : public ::testing::Test {
protected:
    // A skip inside SetUp also skips the test body.
    void SetUp() override
    {
#ifndef QUERL_CHECKS
        GTEST_SKIP() << "the grid check is compiled only when QUERL_CHECKS is defined";
#endif
        // Stations at x 0, 10 and 40 give travel times 0, 10 and 40; picks go to A and to C, the
        // station at 10, so node 1 holds two entries.
        ASSERT_TRUE(stack.create(40.0f, 0.0f, ttFromReceiverX,
                                 {Position(0.0f, 0, 0), Position(10.0f, 0, 0), Position(40.0f, 0, 0)}, std::cerr));
        stack.addPick(stationMap, pickAt("A", 100.0, 0));
        stack.addPick(stationMap, pickAt("C", 110.0, 1));
        stack.checkInvariants();
        // held points into node 1's entries, which the tests then corrupt.
        stack.node(1).listOrder(held);
        ASSERT_EQ(held.size(), 2u);
    }

    Stack stack;
    std::map<std::string, int> stationMap = {{"A", 0}, {"C", 1}};
    std::vector<const StackNode::Entry*> held;
};

TEST_F(StackGridDeathTest, CatchesANodeWhosePickChanged)
{
    // The first entry's pick time is pushed below the oldest time the node recorded.
    const_cast<MyPick&>(*held.front()->pick).pickTime = 50.0;
    EXPECT_DEATH(stack.checkInvariants(), "invariant broken: oldestPickTime");
}

TEST_F(StackGridDeathTest, CatchesAShareNoEntryHolds)
{
    // An extra share leaves the pick with more holders than entries across the grid.
    const SharedPick kept = held.back()->pick.share();
    EXPECT_DEATH(stack.checkInvariants(), "invariant broken: held.second.first->holders\\(\\)");
}

// Expected centres follow floor(span / spacing) + 1 nodes per axis, centred on the span's middle:
// 100 km gives 3 nodes at 10, 50 and 90; 80 km gives 0, 40 and 80; a 300 km depth gives 8 levels
// from -290 to -10.
struct LatticeCase {
    const char* name;
    std::vector<Position> stations;
    float spacing;
    float depth;
    std::vector<Position> centres;  // in node order
};

void PrintTo(const LatticeCase& c, std::ostream* os)
{
    *os << c.name;
}

class StackLattice : public ::testing::TestWithParam<LatticeCase> {};

TEST_P(StackLattice, NodeCentresInNodeOrder)
{
    const LatticeCase& c = GetParam();
    std::map<std::string, int> stationMap;
    std::list<Position> stations(c.stations.begin(), c.stations.end());
    for (size_t n = 0; n < c.stations.size(); ++n) stationMap["S" + std::to_string(n)] = static_cast<int>(n);

    Stack stack;
    // ttZero puts every station in reach of every node, so each node proposes a candidate.
    ASSERT_TRUE(stack.create(c.spacing, c.depth, ttZero, stations, std::cerr));
    std::vector<Position> centres = nodeCentres(stack, stationMap);
    ASSERT_EQ(centres.size(), c.centres.size());
    for (size_t n = 0; n < centres.size(); ++n) {
        EXPECT_FLOAT_EQ(centres[n].x, c.centres[n].x) << "node " << n;
        EXPECT_FLOAT_EQ(centres[n].y, c.centres[n].y) << "node " << n;
        EXPECT_FLOAT_EQ(centres[n].z, c.centres[n].z) << "node " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StackLattice,
    ::testing::Values(
        LatticeCase{"HundredKmSpanGetsThreeCells",
                    {Position(0, 0, 0), Position(100, 0, 0)},
                    40.0f,
                    0.0f,
                    {Position(10, 0, 0), Position(50, 0, 0), Position(90, 0, 0)}},
        LatticeCase{"EightyKmSpanGetsThreeCells",
                    {Position(0, 0, 0), Position(80, 0, 0)},
                    40.0f,
                    0.0f,
                    {Position(0, 0, 0), Position(40, 0, 0), Position(80, 0, 0)}},
        LatticeCase{"SingleStationColumn",
                    {Position(0, 0, 0)},
                    40.0f,
                    300.0f,
                    {Position(0, 0, -290), Position(0, 0, -250), Position(0, 0, -210), Position(0, 0, -170),
                     Position(0, 0, -130), Position(0, 0, -90), Position(0, 0, -50), Position(0, 0, -10)}},
        LatticeCase{"XFastestThenYThenZUpwards",
                    {Position(0, 0, 0), Position(40, 40, 0)},
                    40.0f,
                    40.0f,
                    {Position(0, 0, -40), Position(40, 0, -40), Position(0, 40, -40), Position(40, 40, -40),
                     Position(0, 0, 0), Position(40, 0, 0), Position(0, 40, 0), Position(40, 40, 0)}}),
    [](const ::testing::TestParamInfo<LatticeCase>& info) { return std::string(info.param.name); });

// Stations at the first node, the second, the middle one and the last, so
// that a walk that misses any of them gives some station a larger time than
// the least over every node.
TEST(Stack, LeastTravelTimesAreTheLeastOverEveryNode)
{
    // Nodes at 0, 10 and 20 km along x and y, and at -20, -10 and 0 km.
    const std::vector<Position> stations = {Position(0, 0, -20), Position(10, 0, -20), Position(10, 10, -10),
                                            Position(20, 20, 0)};
    Stack stack;
    ASSERT_TRUE(stack.create(10.0f, 20.0f, ttStraightAt6, {stations.begin(), stations.end()}, std::cerr));
    std::map<std::string, int> stationMap = {{"S0", 0}, {"S1", 1}, {"S2", 2}, {"S3", 3}};
    const std::vector<Position> centres = nodeCentres(stack, stationMap);
    // Spacing 10 over a 20 km span on x and y and a 20 km depth gives 3 nodes per axis, 27 in all.
    ASSERT_EQ(centres.size(), 27u);

    std::vector<float> least;
    std::vector<size_t> nearest;
    for (const Position& station : stations) {
        std::vector<float> times;
        float angle = 0.0f;
        for (const Position& centre : centres) times.push_back(ttStraightAt6(centre, station, angle));
        auto lowest = std::min_element(times.begin(), times.end());
        least.push_back(*lowest);
        nearest.push_back(static_cast<size_t>(lowest - times.begin()));
    }
    // Node number is x + 3y + 9z in steps, with z counted up from -20: station (10, 10, -10) falls
    // on 1 + 3 + 9 = 13, and (20, 20, 0) on 26.
    ASSERT_EQ(nearest, (std::vector<size_t>{0, 1, 13, 26}));
    // Exact float equality: the grid must compute each station's least time from the same function
    // at the same centres.
    EXPECT_EQ(stack.leastTravelTimes(), least);
}

TEST(Stack, CreateRefusesWhatCannotBeAGrid)
{
    struct Case {
        float spacing;
        float depth;
        std::list<Position> stations;
        const char* message;
    };
    // A -1000 km depth and a 1e-30 spacing over a 100 km span both fail the dimension check; NaN
    // spacing fails the greater-than-zero test.
    const Case cases[] = {
        {0.0f, 300.0f, {Position(0, 0, 0)}, "Stack::create: stack spacing must be greater than zero\n"},
        {-40.0f, 300.0f, {Position(0, 0, 0)}, "Stack::create: stack spacing must be greater than zero\n"},
        {NAN, 300.0f, {Position(0, 0, 0)}, "Stack::create: stack spacing must be greater than zero\n"},
        {40.0f, 300.0f, {}, "Stack::create: no station positions given\n"},
        {40.0f, -1000.0f, {Position(0, 0, 0)}, "Stack::create: grid dimensions out of range\n"},
        {1.0e-30f, 300.0f, {Position(0, 0, 0), Position(100, 100, 0)},
         "Stack::create: grid dimensions out of range\n"},
    };
    for (const Case& c : cases) {
        Stack stack;
        CaptureFd err(2);
        EXPECT_FALSE(stack.create(c.spacing, c.depth, ttZero, c.stations, std::cerr));
        EXPECT_EQ(err.release(), c.message);
        std::list<MyPick> held;
        // A grid that failed to build holds nothing to tidy.
        EXPECT_FALSE(stack.tidyPicks(held));
    }
}

// A grid built again, and a build whose travel time throws part way, leave
// no node array or table unfreed; the leak check of the sanitizer run sees
// one that is left.
TEST(Stack, RebuildAndThrowingBuildHoldNothingBack)
{
    // Static so the captureless lambda can count calls without capturing.
    static int calls;
    calls = 0;
    TravelTimeFunction throwsOnThird = [](const Position&, const Position&, float& angle) {
        angle = 0.0f;
        if (++calls == 3) throw std::runtime_error("no travel time");
        return 1.0f;
    };
    const std::list<Position> stations = {Position(0, 0, 0), Position(50, 0, 0)};
    Stack stack;
    ASSERT_TRUE(stack.create(40.0f, 10.0f, ttZero, stations, std::cerr));
    // The rebuild calls the travel time function and stops at its third call, so the throw leaves
    // a partly built grid that must still be freed.
    EXPECT_THROW(stack.create(40.0f, 10.0f, throwsOnThird, stations, std::cerr), std::runtime_error);
    EXPECT_EQ(calls, 3);
}

// Spacing 40 over a 40 km span gives two nodes. Under ttFromReceiverX, A is 0 s, C 10 s and B 40 s
// from both.
class StackWithPicks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two nodes in x; station B, 40 s away, lies out of reach of both.
        ASSERT_TRUE(stack.create(40.0f, 0.0f, ttFromReceiverX,
                                 {Position(0.0f, 0, 0), Position(10.0f, 0, 0), Position(40.0f, 0, 0)}, std::cerr));
    }

    Stack stack;
    // Station indexes follow the position list: A at 0 km, C at 10 km, B at 40 km.
    std::map<std::string, int> stationMap = {{"A", 0}, {"B", 2}, {"C", 1}};
};

TEST_F(StackWithPicks, UnknownStationIsRefused)
{
    CaptureFd err(2);
    EXPECT_FALSE(stack.addPick(stationMap, pickAt("ZZZ", 100.0, 0)));
    EXPECT_EQ(err.release(), "Stack::addPick: unknown station code 'ZZZ' found in test pick\n");
    std::list<MyPick> held;
    EXPECT_FALSE(stack.tidyPicks(held));
}

TEST_F(StackWithPicks, ListStopsAtFirstUnknownStation)
{
    CaptureFd err(2);
    // Adding stops at the unknown code, so A is held and C, after it, never is.
    EXPECT_FALSE(stack.addPick(stationMap, {pickAt("A", 100.0, 0), pickAt("ZZZ", 101.0, 1), pickAt("C", 102.0, 2)}));
    err.release();
    std::list<MyPick> held;
    EXPECT_TRUE(stack.tidyPicks(held));
    EXPECT_EQ(indexes(held), std::vector<int>({0}));
    // An empty list adds nothing and still succeeds.
    EXPECT_TRUE(stack.addPick(stationMap, std::list<MyPick>()));
}

TEST_F(StackWithPicks, PicksComeBackOnceInIndexOrder)
{
    // Station B at 40 s is out of reach; A and C are held by both nodes.
    stack.addPick(stationMap, pickAt("C", 105.0, 3));
    stack.addPick(stationMap, pickAt("A", 100.0, 1));
    stack.addPick(stationMap, pickAt("B", 100.0, 2));
    stack.addPick(stationMap, pickAt("A", 200.0, 0));

    std::list<MyPick> unused;
    MyPick now = pickAt("A", 290.0, 9);
    // The cut-off is 290 - 90 = 200. Picks 1 and 3, at 100 and 105, leave once each, in index
    // order, although both nodes held them; pick 0, at exactly 200, stays.
    EXPECT_TRUE(stack.cleanOldPicks(now, 90.0f, unused));
    EXPECT_EQ(indexes(unused), std::vector<int>({1, 3}));

    std::list<MyPick> none;
    // The second call removes nothing and reports false.
    EXPECT_FALSE(stack.cleanOldPicks(now, 90.0f, none));
    EXPECT_TRUE(none.empty());

    std::list<MyPick> held;
    EXPECT_TRUE(stack.tidyPicks(held));
    EXPECT_EQ(indexes(held), std::vector<int>({0}));
    std::list<MyPick> empty;
    // Tidying with nothing held returns false.
    EXPECT_FALSE(stack.tidyPicks(empty));
}

TEST_F(StackWithPicks, RemovalAndCandidates)
{
    stack.addPick(stationMap, pickAt("A", 100.0, 0));
    stack.addPick(stationMap, pickAt("C", 110.0, 1));
    stack.addPick(stationMap, pickAt("A", 300.0, 2));

    std::list<Torv::Event> candidates = {Torv::Event(1.0, 0.5f, Position(), std::list<MyPick>())};
    // With threshold 3 no node has enough picks, and the list keeps only its earlier candidate.
    EXPECT_FALSE(stack.identifyNewEvents(3, 2.0f, candidates));
    EXPECT_EQ(candidates.size(), 1u);

    // Trial origin times 100 and 100 agree; the pick at 300 does not.
    EXPECT_TRUE(stack.identifyNewEvents(2, 2.0f, candidates));
    ASSERT_EQ(candidates.size(), 3u);
    candidates.pop_front();
    for (const Torv::Event& e : candidates) {
        EXPECT_EQ(indexes(e.pickList), std::vector<int>({0, 1}));
        EXPECT_EQ(e.originTime, 100.0);
    }

    std::list<MyPick> gone = {pickAt("A", 0.0, 0), pickAt("A", 0.0, 99)};
    // Index 99 matches no pick and is ignored.
    stack.cleanPicks(gone);
    std::list<MyPick> held;
    stack.tidyPicks(held);
    EXPECT_EQ(indexes(held), std::vector<int>({1, 2}));
}

TEST(Stack, AgeCutOffMovesInFloatSteps)
{
    // T is an even multiple of 128 s between 2^30 and 2^31 s.
    const double T = 1073741824.0 + 128.0 * 1000.0;
    // T lies in a range where floats are 128 s apart, and it is exactly one of them.
    ASSERT_EQ(static_cast<double>(static_cast<float>(T)), T);
    struct Case {
        double newPick;
        double oldPick;
        bool leaves;
    };
    const Case cases[] = {
        {T + 153.0, T + 10.0, false},  // T + 63 is held as T
        {T + 155.0, T + 100.0, true},  // T + 65 is held as T + 128
        {T + 154.0, T + 0.0, false},   // halfway: the even multiple, T
        {T + 154.0, T - 0.5, true},
    };
    // The cut-off is the new pick's time minus 90, held as a float: T + 153 - 90 = T + 63 rounds
    // to T, so an old pick at T + 10 is not older and stays.
    for (const Case& c : cases) {
        Stack stack;
        std::map<std::string, int> stationMap = {{"A", 0}};
        ASSERT_TRUE(stack.create(40.0f, 0.0f, ttZero, {Position(0, 0, 0)}, std::cerr));
        stack.addPick(stationMap, pickAt("A", c.oldPick, 0));
        std::list<MyPick> unused;
        EXPECT_EQ(stack.cleanOldPicks(pickAt("A", c.newPick, 1), 90.0f, unused), c.leaves)
            << "new pick at T + " << c.newPick - T;
    }
}

// The removal set answers as a search of the sorted indexes would, whether
// it keeps a table (a narrow span) or searches (a wide one).
TEST(IndexSet, AnswersAsTheSortedSearch)
{
    // The lists cover the empty case, duplicates, negative values, a span of 1e8 and the int
    // extremes, whose span is wider than int can hold.
    const std::vector<std::vector<int>> lists = {
        {}, {5}, {7, 3, 3, 9}, {-4, -1, 2}, {0, 100000000}, {2147483647, -2147483647 - 1, 0}};
    for (const std::vector<int>& indexes : lists) {
        std::list<MyPick> picks;
        for (int i : indexes) {
            picks.emplace_back();
            picks.back().index = i;
        }
        IndexSet set(picks);
        std::vector<int> sorted = indexes;
        std::sort(sorted.begin(), sorted.end());
        // The probes test each list's ends, their neighbours and the int limits.
        std::vector<int> probes = {-2147483647 - 1, -5, -4, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99999999,
                                   100000000, 100000001, 2147483647};
        for (int probe : probes)
            EXPECT_EQ(set.contains(probe), std::binary_search(sorted.begin(), sorted.end(), probe))
                << "probe " << probe << " in a list of " << indexes.size();
    }
}
