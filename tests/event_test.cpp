/*
 * Tests Torv::Event on its own: defaults and constructors, ordering and equality, pick insertion,
 * duplicate-station removal, filtering against another event by pick index, association of a new
 * pick, relocation through the global Kestrum locator, and the text block from write. Travel times
 * come from small callbacks with known answers (a fixed time, an eastward offset, straight rays at
 * 6 km/s), so each limit can be tested at its exact boundary. The relocation fixture configures
 * kestrumObj for every test over eight stations and a known source, then compares Event::relocate
 * with a direct locator run. The writer fixture captures stderr and checks the header and pick
 * lines character for character.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <limits>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum/kestrum.h"
#include "querl/cartesian.h"
#include "querl/event.h"
#include "querl/mypick.h"
#include "querl/position.h"
#include "test_support.h"

namespace {

// Only code, time, hint and index are set; the index is how the tests follow a pick through
// sorting, filtering and relocation.
MyPick makePick(const std::string& code, double time, const std::string& hint, int index)
{
    MyPick p;
    p.stationCode = code;
    p.pickTime = time;
    p.phaseHint = hint;
    p.index = index;
    return p;
}

// Indices in list order, so a whole ordering can be compared in one assertion.
std::vector<int> indices(const std::list<MyPick>& picks)
{
    std::vector<int> out;
    for (const MyPick& p : picks) out.push_back(p.index);
    return out;
}

// A callback that returns a set time, so association limits are exact.
float fixedTravelTime = 0.0f;
// A count of zero shows that association rejected the pick before asking for a travel time.
int travelTimeCalls = 0;
// Both positions are ignored; the callback returns fixedTravelTime and a 45° angle.
float fixedTime(const Position&, const Position&, float& angle)
{
    ++travelTimeCalls;
    angle = 45.0f;
    return fixedTravelTime;
}

// Shows which station position and source the writer hands over.
float eastwardTime(const Position& source, const Position& receiver, float& angle)
{
    // The time is the eastward offset over 4: a station at x 10 seen from a source at x 0 gives
    // 2.5 s.
    angle = 45.0f;
    return (receiver.x - source.x) / 4.0f;
}

// Straight rays at 6 km/s, with the take-off angle from the downward vertical.
float straightRayTime(const Position& source, const Position& receiver, float& angle)
{
    // h is the horizontal distance and dz the receiver's height above the source. atan2(h, -dz)
    // measures from the downward vertical, so an upgoing ray to a surface station over a source at
    // z -8 gives more than 90°, and 180° directly above.
    double h = source.pythag2d(receiver);
    double dz = static_cast<double>(receiver.z) - source.z;
    angle = static_cast<float>(std::atan2(h, -dz) * 180.0 / M_PI);
    return static_cast<float>(std::sqrt(h * h + dz * dz) / 6.0);
}

}

// The default event holds -9999 in time, rms and gap and FLT_MIN in positions. Both value
// constructors sort their own copy by time and keep equal times in input order: D at 5, A at 10, B
// at 20, then C at 20. The caller's list still has B first.
TEST(EventRecord, ConstructorsSetTheirDefaultsAndSortPicks)
{
    const float unsetPos = FLT_MIN;
    Torv::Event blank;
    EXPECT_EQ(blank.originTime, -9999.0);
    EXPECT_EQ(blank.rms, -9999.0f);
    EXPECT_EQ(blank.gap, -9999.0f);
    EXPECT_EQ(blank.numberP, 0);
    EXPECT_EQ(blank.numberS, 0);
    EXPECT_EQ(blank.location.x, unsetPos);
    EXPECT_EQ(blank.error.z, unsetPos);
    EXPECT_TRUE(blank.pickList.empty());

    std::list<MyPick> picks = {makePick("B", 20.0, "P", 1), makePick("A", 10.0, "P", 2),
                               makePick("C", 20.0, "P", 3), makePick("D", 5.0, "P", 4)};

    Torv::Event withoutRms(100.0, Position(1, 2, 3), picks);
    EXPECT_EQ(withoutRms.originTime, 100.0);
    EXPECT_EQ(withoutRms.rms, -9999.0f);
    EXPECT_EQ(withoutRms.gap, -9999.0f);
    EXPECT_EQ(withoutRms.location, Position(1, 2, 3));
    EXPECT_EQ(withoutRms.error.x, unsetPos);
    EXPECT_EQ(indices(withoutRms.pickList), (std::vector<int>{4, 2, 1, 3}));

    Torv::Event withRms(100.0, 0.25f, Position(1, 2, 3), picks);
    EXPECT_EQ(withRms.rms, 0.25f);
    EXPECT_EQ(withRms.gap, -9999.0f);
    EXPECT_EQ(withRms.numberP + withRms.numberS, 0);
    EXPECT_EQ(indices(withRms.pickList), (std::vector<int>{4, 2, 1, 3}));
    EXPECT_EQ(picks.front().index, 1);
}

// Ordering uses only origin time, and equality uses time and location; pick lists are ignored, so
// a equals b and neither is less.
TEST(EventRecord, OrderingAndEquality)
{
    Torv::Event a(50.0, Position(1, 2, 3), {});
    Torv::Event b(50.0, Position(1, 2, 3), {makePick("A", 1.0, "P", 1)});
    Torv::Event later(50.5, Position(1, 2, 3), {});
    Torv::Event elsewhere(50.0, Position(1, 2, 4), {});
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a < later);
    EXPECT_FALSE(later < a);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == later);
    EXPECT_FALSE(a == elsewhere);
}

// A new pick goes after picks of equal time: C at 10 lands behind A, and D at 5 goes first.
TEST(EventRecord, AddPickKeepsTimeOrderWithNewPickAfterEqualTimes)
{
    Torv::Event e(0.0, Position(), {makePick("A", 10.0, "P", 1), makePick("B", 12.0, "P", 2)});
    e.addPick(makePick("C", 10.0, "P", 3));
    e.addPick(makePick("D", 5.0, "P", 4));
    EXPECT_EQ(indices(e.pickList), (std::vector<int>{4, 1, 3, 2}));
}

// Each station keeps its earliest pick, and the list ends in station-code order, not time order (A
// at 11 before B at 10). The result is true only when a pick was removed. Codes compare exactly,
// so ABC precedes ABD and uppercase precedes "a". Of two tied picks the first listed survives.
TEST(EventRecord, RemoveSimilarPicksKeepsEarliestPickPerStationInCodeOrder)
{
    Torv::Event e(0.0, Position(),
                  {makePick("B", 10.0, "P", 0), makePick("A", 11.0, "P", 1), makePick("A", 15.0, "S", 2)});
    EXPECT_TRUE(e.removeSimilarPicks());
    ASSERT_EQ(e.pickList.size(), 2u);
    EXPECT_EQ(e.pickList.front().stationCode, "A");
    EXPECT_EQ(e.pickList.front().pickTime, 11.0);
    EXPECT_EQ(e.pickList.back().stationCode, "B");
    EXPECT_EQ(e.pickList.back().pickTime, 10.0);

    Torv::Event distinct(0.0, Position(),
                         {makePick("C", 1.0, "P", 0), makePick("ABD", 2.0, "P", 1),
                          makePick("ABC", 3.0, "P", 2), makePick("a", 4.0, "P", 3)});
    EXPECT_FALSE(distinct.removeSimilarPicks());
    EXPECT_EQ(indices(distinct.pickList), (std::vector<int>{2, 1, 0, 3}));

    Torv::Event ties(0.0, Position(), {makePick("A", 7.0, "P", 5), makePick("A", 7.0, "P", 6)});
    EXPECT_TRUE(ties.removeSimilarPicks());
    EXPECT_EQ(indices(ties.pickList), (std::vector<int>{5}));
}

// Picks whose index appears in primary are removed, leaving 1 and 3, and the count left is
// compared with the threshold: two left meets a threshold of 2. Against 3 the call returns false.
// The survivors are then merged into spare by time, each after spare picks of equal time, while
// the event keeps its full original list.
TEST(EventRecord, FilterPicksDropsPicksHeldByPrimaryByIndex)
{
    std::list<MyPick> own = {makePick("A", 1.0, "P", 1), makePick("B", 2.0, "P", 2),
                             makePick("C", 3.0, "P", 3), makePick("D", 4.0, "P", 4)};
    // Content differs; only the running index makes a pick the same pick.
    Torv::Event primary(0.0, Position(), {makePick("X", 9.0, "S", 2), makePick("Y", 9.5, "S", 4)});

    Torv::Event kept(0.0, Position(), own);
    std::list<MyPick> spare;
    EXPECT_TRUE(kept.filterPicks(2, primary, spare));
    EXPECT_EQ(indices(kept.pickList), (std::vector<int>{1, 3}));
    EXPECT_TRUE(spare.empty());

    Torv::Event dropped(0.0, Position(), own);
    spare = {makePick("Q", 1.0, "P", 10), makePick("R", 3.0, "P", 11), makePick("S", 5.0, "P", 12)};
    EXPECT_FALSE(dropped.filterPicks(3, primary, spare));
    EXPECT_EQ(indices(dropped.pickList), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(indices(spare), (std::vector<int>{10, 1, 11, 3, 12}));
}

namespace {

// travelTimeCalls is the expected number of callback calls; zero marks a pick rejected by the time
// window before any travel time is asked for.
struct AssociationCase {
    const char* name;
    double eventOrigin;
    float travelTime;
    std::string station;
    double pickTime;
    float pCutoff;
    float sCutoff;
    bool accepted;
    const char* hint;
    int travelTimeCalls;
};

}

// The predicted P is origin plus 10 s, 1010, and the predicted S is 10 × 1.75 later, 1017.5. Both
// cuts include their limit, so 1010.5 and 1018.25 pass. A pick 3.75 s from both predictions
// becomes S. The 90 s window counts from the earliest pick at 1010: 920 and 1100 pass, and
// anything further fails before the callback. A NaN time passes the window and then fails the
// residual test.
TEST(EventAssociation, WindowAndResidualLimits)
{
    // The event holds A as "P" at 1010 and C marked "S" only; window 90 s, vp/vs 1.75.
    const AssociationCase cases[] = {
        {"P residual at the limit", 1000.0, 10.0f, "B", 1010.5, 0.5f, 0.75f, true, "P", 1},
        {"P residual below the limit", 1000.0, 10.0f, "B", 1009.5, 0.5f, 0.75f, true, "P", 1},
        {"P residual past the limit", 1000.0, 10.0f, "B", 1010.5001, 0.5f, 0.75f, false, "", 1},
        {"S on a station with a P", 1000.0, 10.0f, "A", 1017.5, 0.5f, 0.75f, true, "S", 1},
        {"S residual at the limit", 1000.0, 10.0f, "A", 1018.25, 0.5f, 0.75f, true, "S", 1},
        {"S residual past the limit", 1000.0, 10.0f, "A", 1018.2501, 0.5f, 0.75f, false, "", 1},
        {"fits P and S: becomes S", 1000.0, 10.0f, "A", 1013.75, 5.0f, 5.0f, true, "S", 1},
        {"S time on an S-only station", 1000.0, 10.0f, "C", 1017.5, 0.5f, 0.75f, false, "", 1},
        {"P time on an S-only station", 1000.0, 10.0f, "C", 1010.0, 0.5f, 0.75f, true, "P", 1},
        {"exactly the window after", 1000.0, 100.0f, "B", 1100.0, 0.5f, 0.75f, true, "P", 1},
        {"past the window after", 1000.0, 100.0f, "B", 1100.001, 0.5f, 0.75f, false, "", 0},
        {"exactly the window before", 900.0, 20.0f, "B", 920.0, 0.5f, 0.75f, true, "P", 1},
        {"past the window before", 900.0, 20.0f, "B", 919.999, 0.5f, 0.75f, false, "", 0},
        {"pick time not a number", 1000.0, 10.0f, "B", std::numeric_limits<double>::quiet_NaN(), 5.0f, 5.0f,
         false, "", 1},
    };
    for (const AssociationCase& c : cases) {
        // Every case must give the same result with pEventWindow 0 and 1e9.
        for (float pEventWindow : {0.0f, 1.0e9f}) {
            SCOPED_TRACE(std::string(c.name) + (pEventWindow > 0 ? " (wide P window)" : ""));
            MyPick heldC = makePick("C", 1015.0, "S", 2);
            Torv::Event e(c.eventOrigin, 0.3f, Position(1, 2, -5),
                          {makePick("A", 1010.0, "P", 1), heldC});
            // numberP is deliberately out of step with the picks, to show that association never
            // recounts.
            e.numberP = 3;
            Torv::Event before = e;
            MyPick pick = makePick(c.station, c.pickTime, "Pg", 7);
            fixedTravelTime = c.travelTime;
            travelTimeCalls = 0;

            bool result = e.associatePick(Position(10, 10, 0), fixedTime, c.pCutoff, c.sCutoff,
                                          pEventWindow, 90.0f, 1.75f, pick);

            EXPECT_EQ(result, c.accepted);
            EXPECT_EQ(travelTimeCalls, c.travelTimeCalls);
            // The caller's pick is unchanged; the event stores its own copy with the decided hint
            // and reset results.
            EXPECT_EQ(pick.phaseHint, "Pg");
            EXPECT_EQ(pick.relocatedWeight, -9999.0f);
            EXPECT_EQ(e.originTime, before.originTime);
            EXPECT_EQ(e.location, before.location);
            EXPECT_EQ(e.rms, before.rms);
            EXPECT_EQ(e.gap, before.gap);
            EXPECT_EQ(e.numberP, 3);
            if (!c.accepted) {
                EXPECT_EQ(indices(e.pickList), indices(before.pickList));
                continue;
            }
            ASSERT_EQ(e.pickList.size(), 3u);
            auto joined = std::find_if(e.pickList.begin(), e.pickList.end(),
                                       [](const MyPick& p) { return p.index == 7; });
            ASSERT_NE(joined, e.pickList.end());
            EXPECT_EQ(joined->phaseHint, c.hint);
            EXPECT_EQ(joined->relocatedWeight, 1111.0f);
            EXPECT_EQ(joined->timeResidual, -9999.0f);
            EXPECT_EQ(joined->originTime, -9999.0);
            EXPECT_EQ(joined->pickTime, c.pickTime);
        }
    }
}

// With no picks there is no window reference. The "S"-hinted pick at origin plus 4.25 fits P
// (travel time 4, cut 0.5) but not S (predicted 7), so it is stored as P.
TEST(EventAssociation, EmptyEventTakesAnyTimeThatFitsP)
{
    Torv::Event e(1.0e9, 0.0f, Position(0, 0, -10), {});
    fixedTravelTime = 4.0f;
    EXPECT_TRUE(e.associatePick(Position(), fixedTime, 0.5f, 0.5f, 60.0f, 90.0f, 1.75f,
                                makePick("A", 1.0e9 + 4.25, "S", 1)));
    ASSERT_EQ(e.pickList.size(), 1u);
    EXPECT_EQ(e.pickList.front().phaseHint, "P");
    // A second pick of the same station is not refused for that reason.
    EXPECT_TRUE(e.associatePick(Position(), fixedTime, 0.5f, 0.5f, 60.0f, 90.0f, 1.75f,
                                makePick("A", 1.0e9 + 3.75, "P", 2)));
    EXPECT_EQ(indices(e.pickList), (std::vector<int>{2, 1}));
}

namespace {

// velmod is given these arrays rather than copies of them, so they are globals that outlive each
// fixture. Both layers run at 6 km/s, matching straightRayTime.
double velocities[2] = {6.0, 6.0};
double tops[2] = {0.0, 0.0};

// Configures the one locator as the engine does, over a small network.
class EventRelocation : public ::testing::Test {
protected:
    // kestrumObj is created once and its settings are rewritten at the start of every test, so no
    // test depends on another's parameters. tt1d and the velocity model match the arrivals that
    // arrival generates.
    void SetUp() override
    {
        if (kestrumObj == nullptr) kestrumObj = new Kestrum();
        kestrumObj->relocationLog = RelocationLog::keptApartFromNothing();
        kestrumObj->rp.startDepth = -10.0;
        kestrumObj->rp.stdDevCutP = 4.0;
        kestrumObj->rp.stdDevCutS = 4.0;
        kestrumObj->rp.locAccuracy = 0.05;
        kestrumObj->rp.minWeight = 0.1;
        kestrumObj->rp.iterMax = 50;
        kestrumObj->rp.iterRunMax = 1;
        kestrumObj->rp.resCutRatio = 100;
        kestrumObj->stationMap = stations;
        kestrumObj->pToSVelocityRatio = 1.75f;
        kestrumObj->tt1d = straightRayTime;
        kestrumObj->velmod.nl = 2;
        kestrumObj->velmod.v = velocities;
        kestrumObj->velmod.top = tops;
        kestrumObj->cart = cart;
    }

    // A scale of 1.75 turns the P time into the S time at the fixture's vp/vs.
    double arrival(const std::string& code, double scale = 1.0) const
    {
        float angle;
        return origin + scale * straightRayTime(truth, stations.at(code), angle);
    }

    ScratchDir scratch;
    Cartesian cart{10.0f, 45.0f, 0.0f};
    std::map<std::string, Position> stations = {
        {"N01", Position(20, 20, 0)},  {"N02", Position(-20, 20, 0.5f)}, {"N03", Position(-20, -20, 0)},
        {"N04", Position(20, -20, 0)}, {"N05", Position(0, 35, 0.2f)},   {"N06", Position(-35, 0, 0)},
        {"N07", Position(30, 5, 0)},   {"N08", Position(5, -30, 0)}};
    // z is negative below the surface, so -8 is a source 8 km deep.
    Position truth{2.0f, -3.0f, -8.0f};
    double origin = 1.6e9;
};

}

// There are seven exact P picks hinted Pn, an S at N01, and a P at N08 made 5 s late. The late
// pick exceeds the 1 s cut and is appended to spare with methodID "Z" and the new origin time. The
// other eight are rebuilt from the locator's output.
TEST_F(EventRelocation, SuccessCutsLargeResidualsAndRebuildsPicks)
{
    std::list<MyPick> picks;
    const char* codes[] = {"N01", "N02", "N03", "N04", "N05", "N06", "N07"};
    const Polarity polarities[] = {POLARITY_POSITIVE, POLARITY_NEGATIVE, POLARITY_UNDECIDABLE};
    int index = 20;
    for (const char* code : codes) {
        MyPick p = makePick(code, arrival(code), "Pn", index);
        p.methodID = "M1";
        // Polarity and weight vary so the test can check that both survive the rebuild.
        p.polarity = polarities[index % 3];
        p.weight = index % 4;
        p.relocatedWeight = 1111.0f;
        picks.push_back(p);
        --index;
    }
    picks.push_back(makePick("N01", arrival("N01", 1.75), "S", 30));
    picks.push_back(makePick("N08", arrival("N08") + 5.0, "P", 31));

    // The start is 0.4 s early and sits at the projection origin, 10 km deep.
    Torv::Event e(origin - 0.4, 0.3f, Position(0, 0, -10), picks);

    // The same run made directly on the locator, from the geographic start.
    std::list<Kestrum::KMPick> direct;
    // The direct picks follow the event's sorted list and carry its indices, so the results can be
    // matched pick by pick.
    for (const MyPick& p : e.pickList) {
        direct.emplace_back(p.stationCode, p.pickTime, p.phaseHint, Kestrum::KMPick::UNDECIDABLE, 0);
        direct.back().index = p.index;
    }
    Kestrum::KMOrigin expected;
    float lon, lat;
    cart.toLonLat(0.0f, 0.0f, &lon, &lat);
    // KMOrigin's location holds latitude in x and longitude in y; the later check converts back
    // with y passed as longitude.
    expected.location = Position(lat, lon, -10.0f);
    expected.originTime = origin - 0.4;
    std::list<MyPick> spare = {makePick("OLD", 5.0, "P", 99)};
    bool ok;
    {
        // stdout is captured around both runs. The direct run goes first, and Event::relocate must
        // reproduce it exactly.
        CaptureFd out(1);
        ASSERT_TRUE(kestrumObj->relocate(direct, expected, true));
        ok = e.relocate(cart, 1.0f, 1.0f, 4, spare);
    }

    ASSERT_TRUE(ok);
    EXPECT_EQ(indices(spare), (std::vector<int>{99, 31}));
    EXPECT_EQ(spare.back().methodID, "Z");
    EXPECT_EQ(spare.back().originTime, e.originTime);

    EXPECT_EQ(e.originTime, expected.originTime);
    float x, y;
    cart.toXYZ(expected.location.y, expected.location.x, &x, &y);
    EXPECT_EQ(e.location, Position(x, y, expected.location.z));
    EXPECT_EQ(e.rms, expected.rms);
    EXPECT_EQ(e.gap, expected.gap);
    // This path leaves the error ellipse at its unset value.
    EXPECT_EQ(e.error.x, FLT_MIN);
    EXPECT_NEAR(e.originTime, origin, 0.2);
    EXPECT_NEAR(e.location.x, truth.x, 0.5);
    EXPECT_NEAR(e.location.y, truth.y, 0.5);
    EXPECT_NEAR(e.location.z, truth.z, 2.0);
    EXPECT_EQ(e.numberP, 8);
    EXPECT_EQ(e.numberS, 1);

    // The direct result still holds pick 31, which the event has dropped, so the walk steps over
    // it.
    auto kmPick = expected.pickList.begin();
    for (const MyPick& p : e.pickList) {
        if (kmPick->index == 31) ++kmPick;
        ASSERT_EQ(p.index, kmPick->index);
        EXPECT_EQ(p.timeResidual, kmPick->timeResidual);
        EXPECT_EQ(p.relocatedWeight, kmPick->relocatedWeight);
        EXPECT_EQ(p.distance, kmPick->distance);
        EXPECT_EQ(p.azimuth, kmPick->azimuth);
        ++kmPick;
    }

    ASSERT_EQ(e.pickList.size(), 8u);
    double previous = -1.0;
    for (const MyPick& p : e.pickList) {
        SCOPED_TRACE(p.stationCode + " " + std::to_string(p.index));
        const MyPick& source = *std::find_if(picks.begin(), picks.end(),
                                             [&p](const MyPick& q) { return q.index == p.index; });
        EXPECT_GE(p.pickTime, previous);
        previous = p.pickTime;
        EXPECT_EQ(p.stationCode, source.stationCode);
        EXPECT_EQ(p.pickTime, source.pickTime);
        EXPECT_EQ(p.phaseHint, source.phaseHint);
        // The rebuilt pick records its incoming hint as the original hint and takes methodID "Z".
        EXPECT_EQ(p.originalPhaseHint, source.phaseHint);
        EXPECT_EQ(p.methodID, "Z");
        EXPECT_EQ(p.polarity, source.polarity);
        EXPECT_EQ(p.weight, source.weight);
        EXPECT_EQ(p.originTime, e.originTime);
        EXPECT_LT(std::fabs(p.timeResidual), 1.0f);
        EXPECT_GT(p.relocatedWeight, 0.0f);
        EXPECT_LE(p.relocatedWeight, 1.0f);
        EXPECT_GE(p.azimuth, 0.0f);
        EXPECT_GT(p.distance, 0.0f);
    }
    EXPECT_TRUE(fileExists("loc.debug"));
}

namespace {

struct CutCase {
    const char* hint;
    float residual;
    bool stays;
};

}

// Each pick is judged by its stored residual against the P cut of 1 or the S cut of 2, and must
// stay strictly inside. Only the exact hint "P" is held to the P cut; "Pg" and "p" survive
// residuals beyond 1. NaN and -9999 are cut. A minimum count of 0 makes each call succeed, and the
// event's scalars stay as they were.
TEST_F(EventRelocation, DeclinedLocatorCutsOnOldResiduals)
{
    // One pick is too few for the locator, so each pick is judged on what it carries.
    const CutCase cases[] = {
        {"P", 0.999f, true},
        {"P", 1.0f, false},
        {"P", -1.0f, false},
        {"S", 1.5f, true},
        {"S", 2.0f, false},
        {"Pg", 1.5f, true},
        {"p", -1.999f, true},
        {"P", std::numeric_limits<float>::quiet_NaN(), false},
        {"P", -9999.0f, false},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(std::string(c.hint) + " " + std::to_string(c.residual));
        MyPick p = makePick("N01", 1030.0, c.hint, 3);
        p.timeResidual = c.residual;
        p.originTime = 1000.0;
        Torv::Event e(1000.0, 0.1f, Position(0, 0, -10), {p});
        std::list<MyPick> spare;
        EXPECT_TRUE(e.relocate(cart, 1.0f, 2.0f, 0, spare));
        EXPECT_EQ(e.pickList.size(), c.stays ? 1u : 0u);
        EXPECT_EQ(spare.size(), c.stays ? 0u : 1u);
        EXPECT_EQ(e.originTime, 1000.0);
        EXPECT_EQ(e.gap, -9999.0f);
        EXPECT_EQ(e.rms, 0.1f);
    }
    float huge = 10000.0f;
    MyPick fresh = makePick("N01", 1030.0, "P", 3);
    Torv::Event e(1000.0, 0.1f, Position(0, 0, -10), {fresh});
    std::list<MyPick> spare;
    // With cuts of 10000 a fresh pick is kept.
    EXPECT_TRUE(e.relocate(cart, huge, huge, 0, spare));
    EXPECT_EQ(e.pickList.size(), 1u);
}

// The last argument is the minimum number of picks within 60 s of their own originTime. 59.9 s
// counts, and so does a pick before it; 60.0 s and later do not. When the count falls short,
// relocate returns false and a copy of the pick goes to spare, while the event keeps its list.
TEST_F(EventRelocation, SixtySecondCountUsesEachPicksOriginTime)
{
    struct CountCase {
        double offset;
        bool counts;
    };
    const CountCase cases[] = {{59.9, true}, {60.0, false}, {-5.0, true}, {60.1, false}};
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.offset);
        MyPick p = makePick("N01", 1000.0 + c.offset, "P", 1);
        p.timeResidual = 0.1f;
        p.originTime = 1000.0;
        Torv::Event e(1000.0, 0.1f, Position(0, 0, -10), {p});
        std::list<MyPick> spare;
        EXPECT_EQ(e.relocate(cart, 1.0f, 1.0f, 1, spare), c.counts);
        EXPECT_EQ(spare.size(), c.counts ? 0u : 1u);
        EXPECT_EQ(e.pickList.size(), 1u);
    }

    // A pick straight from the pick file still carries the unset origin time.
    MyPick unset = makePick("N01", 1010.0, "P", 1);
    unset.timeResidual = 0.1f;
    Torv::Event e(1000.0, 0.1f, Position(0, 0, -10), {unset});
    std::list<MyPick> spare;
    // The unset origin time of a fresh pick makes it fail the 60 s count; with a minimum of 0 the
    // call succeeds.
    EXPECT_FALSE(e.relocate(cart, 1.0f, 1.0f, 1, spare));
    EXPECT_TRUE(e.relocate(cart, 1.0f, 1.0f, 0, spare));
}

TEST_F(EventRelocation, FailureAppendsCutPicksThenCopiesOfTheRest)
{
    MyPick cut = makePick("N01", 1020.0, "P", 1);
    cut.timeResidual = 5.0f;
    cut.originTime = 1000.0;
    MyPick stayLate = makePick("N02", 1070.0, "S", 2);
    stayLate.timeResidual = 0.2f;
    stayLate.originTime = 1000.0;
    MyPick stayEarly = makePick("N03", 1010.0, "P", 3);
    stayEarly.timeResidual = -0.2f;
    stayEarly.originTime = 1000.0;

    // Cut to one pick per station first, so the picks arrive in code order.
    Torv::Event e(1000.0, 0.1f, Position(0, 0, -10), {stayLate, cut, stayEarly});
    // Nothing is removed, so the result is false, but the list is now in code order N01, N02, N03.
    EXPECT_FALSE(e.removeSimilarPicks());
    EXPECT_EQ(indices(e.pickList), (std::vector<int>{1, 2, 3}));
    std::list<MyPick> spare = {makePick("OLD", 1.0, "P", 90), makePick("OLD", 0.5, "P", 91)};
    // N02 lies 70 s after its origin and does not count, so one pick falls short of 2. spare
    // receives the cut pick and then copies of the rest in time order, appended after what it held
    // without merging. The event keeps its two survivors, re-sorted by time.
    EXPECT_FALSE(e.relocate(cart, 1.0f, 1.0f, 2, spare));
    EXPECT_EQ(indices(spare), (std::vector<int>{90, 91, 1, 3, 2}));
    EXPECT_EQ(indices(e.pickList), (std::vector<int>{3, 2}));

    spare.clear();
    Torv::Event kept(1000.0, 0.1f, Position(0, 0, -10), {stayLate, cut, stayEarly});
    // With a minimum of 1 the call succeeds and only the cut pick goes to spare.
    EXPECT_TRUE(kept.relocate(cart, 1.0f, 1.0f, 1, spare));
    EXPECT_EQ(indices(spare), (std::vector<int>{1}));
}

namespace {

class EventWriter : public ::testing::Test {
protected:
    // Returns everything in the stream, including text it held before, and stores the stderr
    // output in messages.
    std::string block(Torv::Event& e, std::ostringstream& os)
    {
        CaptureFd err(2);
        e.write(os, cart, eastwardTime, 1.75f, stationMap, positions);
        messages = err.release();
        return os.str();
    }

    std::string block(Torv::Event& e)
    {
        std::ostringstream os;
        return block(e, os);
    }

    // residual 0.25 and weight 1.0 give fixed values in the pick lines.
    MyPick pick(const std::string& code, double time, const std::string& hint, Polarity polarity)
    {
        MyPick p = makePick(code, time, hint, 0);
        p.timeResidual = 0.25f;
        p.relocatedWeight = 1.0f;
        p.polarity = polarity;
        return p;
    }

    Cartesian cart{10.5678f, 45.1234f, 0.0f};
    // Each code maps to a position in the positions list: ABC at x 10, DEF at 20, GHI at 30.
    std::map<std::string, int> stationMap = {{"ABC", 0}, {"DEF", 1}, {"GHI", 2}};
    std::list<Position> positions = {Position(10, 0, 0), Position(20, 0, 0), Position(30, 0, 0)};
    std::string messages;
};

}

// The header holds the origin, date and time fields, the origin latitude and longitude to four
// places, z, pick count, gap and rms. Each pick line holds code, time, residual, travel time,
// weight, hint and polarity letter. ABC at x 10 gives 10 / 4 = 2.500. There are twelve pick lines
// plus the header.
TEST_F(EventWriter, HeaderAndPickLines)
{
    std::list<MyPick> picks;
    for (int i = 0; i < 12; ++i) picks.push_back(pick("ABC", 86401.0 + i, "P", POLARITY_POSITIVE));
    Torv::Event e(86400.25, 0.12f, Position(0, 0, -5.12f), picks);
    e.gap = 85.3f;
    std::string text = block(e);
    std::istringstream lines(text);
    std::string header, first;
    std::getline(lines, header);
    std::getline(lines, first);
    EXPECT_EQ(header, "86400.25 1970 01 02 00 00 00.25 45.1234 10.5678 -5.12 12 85.3 0.12");
    EXPECT_EQ(first, "ABC 86401.000 0.250 2.500 1.000 P U");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
    EXPECT_EQ(messages, "writing an event\n");
}

// Only "S" is scaled by vp/vs: GHI gives 30 / 4 × 1.75 = 13.125, while ABC's "Sg" keeps the P time
// 2.500. Polarity letters are U, D and _.
TEST_F(EventWriter, PickLinesUseTheStationPositionAndPhase)
{
    Torv::Event e(1000.0, 0.5f, Position(0, 0, -10),
                  {pick("DEF", 1003.0, "P", POLARITY_NEGATIVE), pick("GHI", 1004.0, "S", POLARITY_UNDECIDABLE),
                   pick("ABC", 1005.0, "Sg", POLARITY_POSITIVE)});
    std::string text = block(e);
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              "DEF 1003.000 0.250 5.000 1.000 P D\n"
              "GHI 1004.000 0.250 13.125 1.000 S _\n"
              "ABC 1005.000 0.250 2.500 1.000 Sg U\n");
}

// 59.996 rounds to "60.00" in place, without rolling over into the minute field.
TEST_F(EventWriter, SecondsAreZeroPaddedAndNeverCarried)
{
    struct SecondsCase {
        double originTime;
        const char* start;
    };
    const SecondsCase cases[] = {
        {59.996, "60.00 1970 01 01 00 00 60.00 "},
        {9.5, "9.50 1970 01 01 00 00 09.50 "},
        {86400.25, "86400.25 1970 01 02 00 00 00.25 "},
        {1234567890.5, "1234567890.50 2009 02 13 23 31 30.50 "},
    };
    for (const SecondsCase& c : cases) {
        SCOPED_TRACE(c.start);
        Torv::Event e(c.originTime, 0.1f, Position(0, 0, 0), {});
        std::string text = block(e);
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    }
}

// The unset gap prints as -9999, and large or tiny values fall back to default float notation.
TEST_F(EventWriter, UnsetGapAndEmptyEventGiveHeaderAlone)
{
    Torv::Event e(86400.25, 0.12f, Position(0, 0, -5.12f), {});
    EXPECT_EQ(block(e), "86400.25 1970 01 02 00 00 00.25 45.1234 10.5678 -5.12 0 -9999 0.12\n");

    e.gap = 1.5e6f;
    e.rms = 0.00005f;
    EXPECT_EQ(block(e), "86400.25 1970 01 02 00 00 00.25 45.1234 10.5678 -5.12 0 1.5e+06 5e-05\n");
}

// Writing stops at the first pick whose station is unknown, so DEF after XYZ is lost. A map entry
// past the end of positions stops the block too, with its own message.
TEST_F(EventWriter, BlockStopsAtAnUnknownOrMissingStation)
{
    Torv::Event unknown(1000.0, 0.5f, Position(0, 0, -10),
                        {pick("ABC", 1001.0, "P", POLARITY_POSITIVE), pick("XYZ", 1002.0, "P", POLARITY_POSITIVE),
                         pick("DEF", 1003.0, "P", POLARITY_POSITIVE)});
    std::string text = block(unknown);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find("\nABC 1001.000 "), std::string::npos);
    EXPECT_EQ(messages, "writing an event\nEvent::write: unknown station code found in test pick\n");

    stationMap["DEF"] = 3;
    Torv::Event beyond(1000.0, 0.5f, Position(0, 0, -10),
                       {pick("ABC", 1001.0, "P", POLARITY_POSITIVE), pick("DEF", 1003.0, "P", POLARITY_POSITIVE)});
    text = block(beyond);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(messages, "writing an event\nEvent::write: cannot find the station position\n");
}

// The block ignores the incoming format. Afterwards the stream holds fill '0', precision 3 and
// fixed when pick lines were written, but precision 6 and no fixed flag after a header-only block.
TEST_F(EventWriter, OutputDoesNotDependOnPriorStreamStateAndLeavesItsOwn)
{
    Torv::Event e(86400.25, 0.12f, Position(0, 0, -5.12f), {pick("ABC", 86401.0, "P", POLARITY_POSITIVE)});
    std::string plain = block(e);

    std::ostringstream dirty;
    dirty << std::scientific << std::setprecision(10) << std::setfill('#');
    block(e, dirty);
    EXPECT_EQ(dirty.str(), plain);
    EXPECT_EQ(dirty.fill(), '0');
    EXPECT_EQ(dirty.precision(), 3);
    EXPECT_TRUE(dirty.flags() & std::ios::fixed);

    Torv::Event empty(86400.25, 0.12f, Position(0, 0, -5.12f), {});
    std::ostringstream after;
    block(empty, after);
    EXPECT_EQ(after.fill(), '0');
    EXPECT_EQ(after.precision(), 6);
    EXPECT_FALSE(after.flags() & std::ios::fixed);
}
