/*
 * Drives a Stack grid, and separately a lone StackNode, through random sequences of adds, event
 * searches, candidate ranking, age-outs, removals by index and emptying into a caller's list, and
 * compares every result with OracleNode. Each oracle node keeps its own list and travel times and
 * redoes each operation by brute force. The node centres are learned from a probe grid, so oracle
 * node n lines up with the grid's node n. After each step the grid's own checkInvariants runs, and
 * the first failing step stops the case with its seed, step and operation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "querl/event.h"
#include "querl/querl.h"
#include "querl/stack.h"
#include "test_support.h"

// The grid against the straightforward form of each of its operations: a
// plain list per node, sorted, scanned from every start and merged node by
// node, on random picks whose times fall on half seconds so that many trial
// origin times and pick times are equal.

namespace {

// Half-second travel times that depend on the node's x and the station's x;
// some stations lie out of reach of some nodes.
float quantisedTT(const Position& source, const Position& receiver, float& angle)
{
    angle = 0.0f;
    // Example: a node at x 10 and a station at x 25 give 0.5*round(15/3) = 2.5 s; at x 0 and x 150
    // they give 0.5*50 = 25 s.
    return 0.5f * std::round(std::fabs(source.x - receiver.x) / 3.0f);
}

// One grid node done plainly: tt holds a travel time per station id, in the order of the stations
// list, and picks holds that node's copies.
class OracleNode {
public:
    std::list<MyPick> picks;
    std::vector<float> tt;
    Position position;

    void associate(int id, MyPick pick)
    {
        // Only travel times under 20 s are kept, so the 25 s pair above never meets; pick is a
        // by-value copy, so each node carries its own trial origin time.
        if (tt[static_cast<size_t>(id)] < 20.0f) {
            pick.setOriginTime(tt[static_cast<size_t>(id)]);
            picks.push_back(pick);
        }
    }

    // Mirrors a node's event search: every pick in turn starts a cluster of all later picks whose
    // origin time lies within window of it.
    bool identifyEvent(unsigned int threshold, float window, Torv::Event& event)
    {
        if (picks.size() < threshold) return false;
        picks.sort(comparePickOriginLT);
        // Reachable only with a threshold of 0 and no picks.
        if (picks.empty()) return false;
        std::vector<Interval> clusters;
        for (auto start = picks.begin(); start != picks.end(); ++start) {
            // With a negative window stopTime lies before the start's own origin time, so every
            // cluster is empty and threshold 2 finds nothing; with window 0 a cluster holds only
            // picks that share one origin time.
            double stopTime = start->originTime + static_cast<double>(window);
            Interval cluster;
            for (auto it = start; it != picks.end() && it->originTime <= stopTime; ++it) cluster.push_back(*it);
            clusters.push_back(cluster);
        }
        // Stable ascending order keeps equal clusters in start order, so among clusters equal
        // under Interval's ordering the one from the latest start ends up last and wins.
        std::stable_sort(clusters.begin(), clusters.end());
        Interval& best = clusters.back();
        if (best.size() < threshold) return false;
        float rms = static_cast<float>(best.averageRMS());
        event = Torv::Event(best.averageOriginTime(), rms, position, best);
        return true;
    }

    // Picks picked before the cutoff move to old in list order.
    void cleanOldPicks(float cutoff, std::list<MyPick>& old)
    {
        for (auto it = picks.begin(); it != picks.end();) {
            // next is taken first because splice moves the element into old, after which ++it
            // would walk old instead of picks.
            auto next = std::next(it);
            if (it->pickTime < static_cast<double>(cutoff)) old.splice(old.end(), picks, it);
            it = next;
        }
    }

    void cleanPicks(const std::list<MyPick>& gone)
    {
        // Every copy of a gone index is removed, and an index never added is simply not found.
        for (const MyPick& g : gone) picks.remove_if([&g](const MyPick& p) { return p.index == g.index; });
    }
};

bool sameIndex(const MyPick& a, const MyPick& b)
{
    return a.index == b.index;
}

void sortAndThin(std::list<MyPick>& picks)
{
    picks.sort(myPickSpecialLT);
    // unique drops only neighbours, so one copy per index survives only where the sort puts copies
    // of a pick side by side.
    picks.unique(sameIndex);
}

// Index, pick time and trial origin time of every pick, in order.
void expectSamePicks(const std::list<MyPick>& expected, const std::list<MyPick>& actual, const char* what)
{
    // ASSERT returns from the helper, so a shorter actual list is never walked past its end.
    ASSERT_EQ(expected.size(), actual.size()) << what;
    auto a = actual.begin();
    for (const MyPick& e : expected) {
        EXPECT_EQ(e.index, a->index) << what;
        EXPECT_EQ(e.pickTime, a->pickTime) << what;
        EXPECT_EQ(e.originTime, a->originTime) << what << ", pick " << e.index;
        EXPECT_EQ(e.stationCode, a->stationCode) << what;
        ++a;
    }
}

void expectSameEvents(const std::list<Torv::Event>& expected, const std::list<Torv::Event>& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    auto a = actual.begin();
    for (const Torv::Event& e : expected) {
        // Times and rms compare exactly, so the oracle must average in the same way as the grid.
        EXPECT_EQ(e.originTime, a->originTime);
        EXPECT_EQ(e.rms, a->rms);
        EXPECT_EQ(e.location, a->location);
        expectSamePicks(e.pickList, a->pickList, "candidate");
        ++a;
    }
}

struct OracleCase {
    int seed;
    int stations;
    float spacing;
    double timeSpan;  // picks fall in [0, timeSpan) s after the start
    unsigned int threshold;
    float window;
    int steps;
    int extraAdds;  // more picks between the other operations, for longer lists
};

// gtest prints a case through this when a parameterised test fails.
void PrintTo(const OracleCase& c, std::ostream* os)
{
    *os << "seed " << c.seed << ", " << c.stations << " stations, spacing " << c.spacing;
}

class GridOracle : public ::testing::TestWithParam<OracleCase> {};

// The sanitizers make the long cases some ten times slower; under them those
// take a fifth of their steps, which still fills and empties the grid often.
#ifdef QUERL_TEST_ASAN
const int longCaseShare = 5;
#else
// A case of at least longCase steps runs steps/longCaseShare of them, 3000 becoming 600 under the
// sanitizers.
const int longCaseShare = 1;
#endif
const int longCase = 1000;

TEST_P(GridOracle, EveryOperationEqualsTheStraightforwardForm)
{
    const OracleCase& c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.seed));
    std::list<Position> stations;
    std::map<std::string, int> stationMap;
    std::vector<std::string> codes;
    for (int s = 0; s < c.stations; ++s) {
        // Stations sit 25 km apart along x, with y cycling 0, 10, 20 km; station s gets code
        // "S<s>" and id s.
        stations.push_back(Position(static_cast<float>(s) * 25.0f, static_cast<float>(s % 3) * 10.0f, 0.0f));
        codes.push_back("S" + std::to_string(s));
        stationMap[codes.back()] = s;
    }

    // Node centres, in node order: with a threshold of 1 every node proposes
    // its one pick at its own centre.
    std::vector<Position> centres;
    {
        Stack probe;
        // The probe has the real grid's spacing, depth and stations but zero travel times, so its
        // one pick reaches every node.
        ASSERT_TRUE(probe.create(c.spacing, 10.0f, [](const Position&, const Position&, float& a) {
            a = 0.0f;
            return 0.0f;
        }, stations, std::cerr));
        MyPick p(codes[0], 1.0e6, "P", "X", POLARITY_UNDECIDABLE, 0);
        p.index = 0;
        probe.addPick(stationMap, p);
        std::list<Torv::Event> all;
        probe.identifyNewEvents(1, 1.0f, all);
        for (const Torv::Event& e : all) centres.push_back(e.location);
    }
    std::vector<OracleNode> oracle(centres.size());
    for (size_t n = 0; n < centres.size(); ++n) {
        oracle[n].position = centres[n];
        for (const Position& s : stations) {
            float angle = 0.0f;
            oracle[n].tt.push_back(quantisedTT(centres[n], s, angle));
        }
    }

    Stack stack;
    ASSERT_TRUE(stack.create(c.spacing, 10.0f, quantisedTT, stations, std::cerr));

    const double start = 1.0e6;
    int nextIndex = 0;
    std::uniform_int_distribution<int> station(0, c.stations - 1);
    std::uniform_int_distribution<int> halfSeconds(0, static_cast<int>(c.timeSpan * 2.0));
    // Draws above 9 become adds at the next step: with extraAdds 40, 45 of the 50 values add a
    // pick.
    std::uniform_int_distribution<int> operation(0, 9 + c.extraAdds);
    double now = start;
    const int steps = c.steps >= longCase ? c.steps / longCaseShare : c.steps;
    for (int step = 0; step < steps; ++step) {
        int op = operation(rng);
        if (op > 9) op = 0;
        if (op <= 4) {
            // Mostly forward in time, at times backwards, some picks twice.
            now = start + 0.5 * halfSeconds(rng);
            MyPick p(codes[static_cast<size_t>(station(rng))], now, "P", "X", POLARITY_UNDECIDABLE, 0);
            // Operation 4 gives a new pick the previous pick's index, with its own station and
            // time; with no pick yet it takes a fresh index.
            p.index = op == 4 && nextIndex > 0 ? nextIndex - 1 : nextIndex++;
            stack.addPick(stationMap, p);
            for (size_t n = 0; n < oracle.size(); ++n) oracle[n].associate(stationMap[p.stationCode], p);
        } else if (op <= 6) {
            std::list<Torv::Event> expected;
            std::list<Torv::Event> actual;
            for (OracleNode& node : oracle) {
                Torv::Event e;
                if (node.identifyEvent(c.threshold, c.window, e)) expected.push_back(e);
            }
            // The return value is true exactly when some node proposes an event, and events arrive
            // in node order.
            EXPECT_EQ(stack.identifyNewEvents(static_cast<int>(c.threshold), c.window, actual), !expected.empty());
            expectSameEvents(expected, actual);

            // Ordered on count and rms alone, then built: the candidates in
            // the order that sorting the built ones with eventCmpGT gives.
            std::vector<Stack::Candidate> candidates;
            stack.findCandidates(static_cast<int>(c.threshold), c.window, candidates);
            std::stable_sort(candidates.begin(), candidates.end(), candidateCmpGT);
            std::list<Torv::Event> built;
            for (const Stack::Candidate& cand : candidates) {
                built.push_back(stack.candidateEvent(cand));
                Torv::Event cut = built.back();
                cut.removeSimilarPicks();
                // A candidate's station count must equal the pick count of its built event once
                // similar picks are removed from a copy.
                EXPECT_EQ(stack.candidateStationCount(cand), cut.pickList.size());
            }
            expected.sort(eventCmpGT);
            expectSameEvents(expected, built);
        } else if (op == 7) {
            MyPick newest(codes[0], now, "P", "X", POLARITY_UNDECIDABLE, 0);
            float window = static_cast<float>(0.25 * c.timeSpan);
            std::list<MyPick> expected;
            // Half seconds near 1.0e6 stay exact in float, whose step there is 0.0625 s; with
            // timeSpan 30 the cutoff is now - 7.5 s.
            float cutoff = static_cast<float>(newest.pickTime - static_cast<double>(window));
            // One pick may age out of many nodes, so the gathered copies are sorted and thinned to
            // match the grid's single list.
            for (OracleNode& node : oracle) node.cleanOldPicks(cutoff, expected);
            sortAndThin(expected);
            std::list<MyPick> actual;
            EXPECT_EQ(stack.cleanOldPicks(newest, window, actual), !expected.empty());
            expectSamePicks(expected, actual, "age-out");
        } else if (op == 8) {
            std::list<MyPick> gone;
            // Up to five indexes, possibly repeated or already gone.
            for (int k = 0; k < 5 && nextIndex > 0; ++k) {
                MyPick g;
                g.index = std::uniform_int_distribution<int>(0, nextIndex - 1)(rng);
                gone.push_back(g);
            }
            stack.cleanPicks(gone);
            for (OracleNode& node : oracle) node.cleanPicks(gone);
        } else {
            // The caller's list may already hold picks, some of the grid's.
            std::list<MyPick> expected;
            for (int k = 0; k < 3; ++k) {
                MyPick g(codes[0], start + 0.5 * halfSeconds(rng), "P", "X", POLARITY_UNDECIDABLE, 0);
                g.index = nextIndex > 0 ? std::uniform_int_distribution<int>(0, nextIndex - 1)(rng) : 0;
                expected.push_back(g);
            }
            expected.sort();
            std::list<MyPick> actual = expected;
            // merge moves every node's picks into expected and leaves the oracle nodes empty, the
            // state later steps expect of the grid after tidyPicks.
            for (OracleNode& node : oracle) expected.merge(node.picks);
            sortAndThin(expected);
            EXPECT_EQ(stack.tidyPicks(actual), !expected.empty());
            expectSamePicks(expected, actual, "emptying");
        }
        stack.checkInvariants();
        // Stops at the first failing step so the seed, step and operation replay it.
        if (HasFailure()) FAIL() << "seed " << c.seed << ", step " << step << ", operation " << op;
    }
}

// Case 5 uses a zero window and case 6 a negative one; the last three keep long lists under high
// thresholds.
INSTANTIATE_TEST_SUITE_P(Cases, GridOracle,
                         ::testing::Values(OracleCase{1, 4, 20.0f, 30.0, 3, 1.0f, 400, 0},
                                           OracleCase{2, 6, 15.0f, 60.0, 4, 2.0f, 400, 0},
                                           OracleCase{3, 3, 40.0f, 10.0, 2, 0.5f, 400, 0},
                                           OracleCase{4, 8, 10.0f, 120.0, 5, 3.0f, 400, 0},
                                           OracleCase{5, 5, 25.0f, 20.0, 1, 0.0f, 400, 0},
                                           OracleCase{6, 5, 25.0f, 20.0, 2, -0.5f, 400, 0},
                                           OracleCase{7, 10, 8.0f, 200.0, 8, 2.0f, 3000, 40},
                                           // Long lists of few distinct times, emptied often.
                                           OracleCase{8, 12, 6.0f, 15.0, 30, 1.0f, 3000, 30},
                                           OracleCase{9, 16, 5.0f, 40.0, 50, 1.0f, 3000, 60}));

// The node alone, with picks that enter below and above the threshold so
// that its list is sometimes sorted and sometimes not.
TEST(StackNodeOracle, OrderOfAgeOutAndEmptyingFollowsTheList)
{
    for (int seed = 10; seed < 30; ++seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        // 19.5 s lies just inside the oracle's 20 s reach and 20.0 s just outside it.
        std::vector<float> tts = {0.0f, 0.5f, 1.0f, 2.5f, 19.5f, 20.0f};
        std::list<Position> stations;
        // Each station's x equals its travel time, and the lambda returns receiver x, so the
        // node's travel times equal tts.
        for (float t : tts) stations.push_back(Position(t, 0.0f, 0.0f));
        StackNode node(Position(0.0f, 0.0f, 0.0f), ArrayPosition(0, 0, 0));
        ASSERT_TRUE(node.create(stations, [](const Position&, const Position& r, float& a) {
            a = 0.0f;
            return r.x;
        }, std::cerr));
        OracleNode oracle;
        oracle.tt = tts;
        std::uniform_int_distribution<int> station(0, static_cast<int>(tts.size()) - 1);
        std::uniform_int_distribution<int> halfSeconds(0, 40);
        std::uniform_int_distribution<int> operation(0, 7);
        int index = 0;
        for (int step = 0; step < 200; ++step) {
            int op = operation(rng);
            if (op <= 3) {
                MyPick p("A", 100.0 + 0.5 * halfSeconds(rng), "P", "X", POLARITY_UNDECIDABLE, 0);
                p.index = index++;
                int id = station(rng);
                node.associate(id, p);
                oracle.associate(id, p);
            } else if (op == 4) {
                // Thresholds run 0 to 5, 0 included, so searches happen both below and above the
                // list's size.
                unsigned int threshold = static_cast<unsigned>(halfSeconds(rng) % 6);
                Torv::Event expected;
                Torv::Event actual;
                EXPECT_EQ(node.identifyEvent(threshold, 1.0f, actual),
                          oracle.identifyEvent(threshold, 1.0f, expected));
                EXPECT_EQ(expected.rms, actual.rms);
                expectSamePicks(expected.pickList, actual.pickList, "candidate");
            } else if (op == 5) {
                // Cutoffs fall on eighth seconds from 100 to 105 s: h = 7 gives 100.4375.
                float cutoff = static_cast<float>(100.0 + 0.5 * halfSeconds(rng) / 4);
                std::list<MyPick> expected;
                std::list<MyPick> actual;
                oracle.cleanOldPicks(cutoff, expected);
                // The node reports how many picks it still holds, which must equal the oracle's
                // remainder.
                EXPECT_EQ(node.cleanOldPicks(cutoff, actual), oracle.picks.size());
                expectSamePicks(expected, actual, "age-out");
            } else if (op == 6) {
                std::list<MyPick> gone(1);
                // index/2 may already be gone, which must leave both lists unchanged.
                gone.front().index = index > 0 ? index / 2 : 0;
                node.cleanPicks(gone);
                oracle.cleanPicks(gone);
            } else {
                std::list<MyPick> expected;
                // The caller's list starts with a pick of index -1 at 105 s, which must keep its
                // place in the merge.
                MyPick given("B", 105.0, "P", "X", POLARITY_UNDECIDABLE, 0);
                given.index = -1;
                expected.push_back(given);
                std::list<MyPick> actual = expected;
                expected.merge(oracle.picks);
                node.tidyPicks(actual);
                expectSamePicks(expected, actual, "emptying");
            }
            node.checkInvariants();
            if (HasFailure()) FAIL() << "seed " << seed << ", step " << step << ", operation " << op;
        }
        node.clean();
    }
}

} // namespace
