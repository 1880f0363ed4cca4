/*
 * Exercises Torv::Event's two external-locator paths, relocateHypo71 and relocateNLL, end to end,
 * and checks what each copies back into the event and its picks. Picks come from makePick with
 * marker values in originTime, timeResidual and relocatedWeight, so a test can tell which fields a
 * relocation overwrote and which it left alone. The Hypo71 tests build a Hypo71Session over three
 * stations and install a script that copies a fixed print file. They then inspect the event, each
 * pick and the hypo71.inp deck written on the way. The NLL tests write a control file for six
 * stations, generate arrivals from a constant-velocity straight-ray model, and compare against the
 * known source or a direct OlmNLL locate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hypo71.h"
#include "olmnll.h"
#include "querl/cartesian.h"
#include "querl/constants.h"
#include "querl/event.h"
#include "hypo71/utl_time.h"
#include "hypo71_support.h"
#include "test_support.h"

extern Constants constants;

namespace {

// Sets the identity fields from the arguments and fills originTime 42.0, timeResidual 7.5 and
// relocatedWeight 1111 as markers. A pick that still carries 7.5 and 1111 after relocation was not
// written by the locator. Every test here expects originTime 42.0 to survive.
MyPick makePick(const std::string& code, double t, const std::string& hint,
                Polarity polarity = POLARITY_POSITIVE, int weight = 0, const std::string& method = "auto")
{
    MyPick p;
    p.stationCode = code;
    p.pickTime = t;
    p.phaseHint = hint;
    p.polarity = polarity;
    p.weight = weight;
    p.methodID = method;
    p.originTime = 42.0;
    p.timeResidual = 7.5f;
    p.relocatedWeight = 1111.0f;
    return p;
}

// The external program is a script that serves a fixed print file; the
// locator itself is tested with a real stand-in elsewhere.
class EventHypo71Path : public ::testing::Test {
protected:
    // The session is built over SYD, AB and CD. A fatal assert here stops the test body from
    // running, so every test can rely on an initialised session.
    void SetUp() override
    {
        session.reset(new Hypo71Session(infoLine("SYD", "-33.6", "151.3", "0") + infoLine("AB", "-33.2", "151.0", "0") +
                                            infoLine("CD", "-33.4", "151.1", "0"),
                                        1));
        ASSERT_TRUE(session->initialised);
    }
    // Every relocation then reads the same stored solution, whatever deck it wrote.
    void servePrintFixture() { installScript("cp '" + dataFile("hypo71_print.prt") + "' hypo71.prt\n"); }

    // Held for the whole test; the deck and the print file are read back by bare name.
    ScratchDir dir;
    std::unique_ptr<Hypo71Session> session;
    // The first two values are longitude and latitude, the order toXYZ takes; the test projects
    // the solution's epicentre with it to get the expected x and y.
    Cartesian cart{151.2f, -33.5f, 0.0f};
};

// The S at CD has no P at its station, so it is not sent and keeps the markers 7.5 and 1111. The
// other three picks take the solution's residuals and weights. The counts of two P and one S cover
// only the sent picks.
TEST_F(EventHypo71Path, SPickWithoutItsPIsNotSentAndKeepsItsValues)
{
    servePrintFixture();
    Torv::Event event;
    event.pickList = {makePick("SYD", 100.0, "P"), makePick("CD", 100.5, "S"),
                      makePick("SYD", 101.5, "S", POLARITY_UNDECIDABLE, 2), makePick("AB", 103.25, "P", POLARITY_NEGATIVE)};
    // Standard error is captured; a clean run must leave it empty.
    CaptureFd err(2);
    ASSERT_TRUE(event.relocateHypo71(cart));
    EXPECT_EQ(err.release(), "");

    // The expected origin time is taken from the solution left in aevent rather than from a
    // literal.
    EXPECT_DOUBLE_EQ(event.originTime, aevent.sol.orig_time);
    float x, y;
    cart.toXYZ(151.25f, -33.51f, &x, &y);
    EXPECT_FLOAT_EQ(event.location.x, x);
    EXPECT_FLOAT_EQ(event.location.y, y);
    EXPECT_FLOAT_EQ(event.location.z, -8.91f);
    EXPECT_FLOAT_EQ(event.error.x, 1.2f);
    EXPECT_FLOAT_EQ(event.error.y, 2.35f);
    EXPECT_FLOAT_EQ(event.error.z, 4.5f);
    EXPECT_FLOAT_EQ(event.rms, 0.25f);
    EXPECT_FLOAT_EQ(event.gap, 123.0f);
    EXPECT_EQ(event.numberP, 2);
    EXPECT_EQ(event.numberS, 1);

    // Expected values in list order; relocation must not reorder the picks.
    struct Expect {
        const char* code;
        const char* hint;
        float residual, weight;
    } expected[] = {{"SYD", "P", -0.12f, 1.0f}, {"CD", "S", 7.5f, 1111.0f}, {"SYD", "S", 0.34f, 0.5f},
                    {"AB", "P", 0.21f, 0.5f}};
    ASSERT_EQ(event.pickList.size(), 4u);
    auto e = std::begin(expected);
    for (const MyPick& p : event.pickList) {
        EXPECT_EQ(p.stationCode, e->code);
        EXPECT_EQ(p.phaseHint, e->hint);
        EXPECT_FLOAT_EQ(p.timeResidual, e->residual) << e->code << " " << e->hint;
        EXPECT_FLOAT_EQ(p.relocatedWeight, e->weight) << e->code << " " << e->hint;
        // originTime and methodID are not touched by this path, not even on sent picks.
        EXPECT_EQ(p.originTime, 42.0);
        EXPECT_EQ(p.methodID, "auto");
        ++e;
    }

    // The deck's phase records hold the sent picks with their polarity
    // letters, and nothing of CD.
    std::string deck = readFile("hypo71.inp");
    // CD must be absent from the phase records, while SYD's P with its S and AB's P must appear.
    EXPECT_EQ(deck.find("CD__I"), std::string::npos);
    EXPECT_NE(deck.find("SYD_IPU0"), std::string::npos);
    EXPECT_NE(deck.find("IS_2"), std::string::npos);
    EXPECT_NE(deck.find("AB__IPD0"), std::string::npos);
}

// Of the hints other than "P", only "S" goes in as the S phase of a station
// with a P pick; the others are left out and keep their values.
TEST_F(EventHypo71Path, OnlySHintsAreSentAsS)
{
    // The match is exact and case-sensitive, so "s" and "Sg" are dropped along with the P variants
    // and the empty hint.
    struct Case {
        const char* hint;
        bool sent;
    } cases[] = {{"S", true}, {"Pg", false}, {"Sg", false}, {"s", false}, {"Pn", false}, {"", false}};
    servePrintFixture();
    for (const Case& c : cases) {
        Torv::Event event;
        event.pickList = {makePick("SYD", 100.0, "P"), makePick("SYD", 100.3, c.hint, POLARITY_UNDECIDABLE, 2),
                          makePick("AB", 103.25, "P", POLARITY_NEGATIVE)};
        CaptureFd err(2);
        ASSERT_TRUE(event.relocateHypo71(cart)) << c.hint;
        EXPECT_EQ(err.release(), "") << c.hint;
        // The candidate is the second pick: at 100.3 it sits between SYD's P at 100.0 and AB at
        // 103.25.
        const MyPick& second = *std::next(event.pickList.begin());
        EXPECT_FLOAT_EQ(second.timeResidual, c.sent ? 0.34f : 7.5f) << c.hint;
        EXPECT_FLOAT_EQ(second.relocatedWeight, c.sent ? 0.5f : 1111.0f) << c.hint;
        EXPECT_FLOAT_EQ(event.pickList.back().timeResidual, 0.21f) << c.hint;
        std::string deck = readFile("hypo71.inp");
        // Each run rewrites hypo71.inp. With the S sent, SYD's record continues with the S part on
        // the same line; otherwise it ends after the P time. Exactly one of the two forms must be
        // found.
        EXPECT_EQ(deck.find("SYD_IPU0 700101000140.00       40.30IS_2\n") != std::string::npos, c.sent) << deck;
        EXPECT_EQ(deck.find("SYD_IPU0 700101000140.00\n") != std::string::npos, !c.sent) << deck;
    }
}

// With no S picks, both P picks are sent and take the solution's residuals.
TEST_F(EventHypo71Path, EventOfPPicksOnly)
{
    servePrintFixture();
    Torv::Event event;
    event.pickList = {makePick("SYD", 100.0, "P"), makePick("AB", 103.25, "P")};
    CaptureFd err(2);
    ASSERT_TRUE(event.relocateHypo71(cart));
    EXPECT_EQ(err.release(), "");
    EXPECT_FLOAT_EQ(event.pickList.front().timeResidual, -0.12f);
    EXPECT_FLOAT_EQ(event.pickList.back().timeResidual, 0.21f);
    EXPECT_FLOAT_EQ(event.pickList.back().relocatedWeight, 0.5f);
}

// The script writes no print file, so the location fails. The origin, location, rms, gap, counts
// and every pick's residual must stay as they were.
TEST_F(EventHypo71Path, FailedLocationLeavesTheEventUnchanged)
{
    installScript("exit 0\n");
    Torv::Event event(500.0, 0.5f, Position(1, 2, -3), {makePick("SYD", 100.0, "P"), makePick("AB", 103.25, "P")});
    event.gap = 90.0f;
    event.numberP = 2;
    CaptureFd err(2);
    EXPECT_FALSE(event.relocateHypo71(cart));
    std::string text = err.release();
    // Only the tail of stderr is checked; earlier diagnostic lines are allowed.
    const std::string last = "Event::relocate: call to hypo71 failed\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(event.originTime, 500.0);
    EXPECT_EQ(event.location, Position(1, 2, -3));
    EXPECT_EQ(event.rms, 0.5f);
    EXPECT_EQ(event.gap, 90.0f);
    EXPECT_EQ(event.numberP, 2);
    for (const MyPick& p : event.pickList) EXPECT_EQ(p.timeResidual, 7.5f);
}

// Straight rays in a constant medium, as the stand-in library computes them.
const double VP = 6.0, VS = 3.5, DEPTH = 8.0, LAT = 46.1, LON = 8.15;
const double ORIGIN = 1230805230.25; // 2009-01-01 10:20:30.25

struct Station {
    const char* code;
    double lat, lon;
};
// The six stations surround the epicentre (46.1, 8.15): one at each corner and one due east and
// one due west.
const Station STATIONS[] = {{"ALPHA", 46.00, 8.00}, {"BRAVO", 46.00, 8.30}, {"CHARLIE", 46.20, 8.00},
                            {"DELTA", 46.20, 8.30}, {"ECHO", 46.10, 7.90},  {"FOX", 46.10, 8.40}};

// Flat-earth distance: the longitude offset is scaled by the cosine of the mean latitude, both
// offsets use 111.195 km per degree, and DEPTH is added as the third side. For ALPHA, 0.15° west
// gives about 11.57 km and 0.1° south gives 11.12 km. With depth 8 that is about 17.9 km, so the P
// arrives about 2.99 s after ORIGIN.
double arrival(const Station& s, bool sPhase)
{
    const double meanLat = 0.5 * (LAT + s.lat) * 3.14159265358979323846 / 180.0;
    const double east = (s.lon - LON) * 111.195 * std::cos(meanLat);
    const double north = (s.lat - LAT) * 111.195;
    return ORIGIN + std::sqrt(east * east + north * north + DEPTH * DEPTH) / (sPhase ? VS : VP);
}

// Writes nllcontrol.txt with the observation file, the two velocities, a search line and a STATION
// line per entry, appends extra, and initialises OlmNLL from it. extra lets a test add lines such
// as the FAIL line of the failure test.
void writeControl(const std::string& extra)
{
    std::ostringstream out;
    out << "LOCFILES picks.obs NLLOC_OBS\nVELOCITY " << VP << " " << VS << "\nSEARCH 2 20 0 30\n";
    for (const Station& s : STATIONS) out << "STATION " << s.code << " " << s.lat << " " << s.lon << " 0\n";
    out << extra;
    writeFile("nllcontrol.txt", out.str());
    ASSERT_TRUE(OlmNLL::initialise("nllcontrol.txt", std::cerr));
}

// Six P picks at exact model times, then an S at ALPHA (manual, negative polarity) and a Pg at FOX
// (undecidable), eight in all. push_back keeps this order, and the tests rely on it to find the S
// as the seventh pick.
Torv::Event nllEvent()
{
    Torv::Event event;
    for (const Station& s : STATIONS) event.pickList.push_back(makePick(s.code, arrival(s, false), "P"));
    event.pickList.push_back(makePick("ALPHA", arrival(STATIONS[0], true), "S", POLARITY_NEGATIVE, 1, "manual"));
    event.pickList.push_back(makePick("FOX", arrival(STATIONS[5], false), "Pg", POLARITY_UNDECIDABLE));
    return event;
}

// A correct location lands on the model source within tolerance. Every pick, the Pg included, must
// get a near-zero residual and a weight other than the marker 1111.
TEST(EventNLLPath, CopiesLocationAndEveryPicksResult)
{
    ScratchDir dir;
    writeControl("");
    Torv::Event event = nllEvent();
    // The projection is centred on the true epicentre, so the expected x and y are zero.
    Cartesian cart(8.15f, 46.1f, 0.0f);
    CaptureFd err(2);
    ASSERT_TRUE(event.relocateNLL(cart, "picks.obs"));
    EXPECT_EQ(err.release(), "");

    EXPECT_NEAR(event.originTime, ORIGIN, 0.05);
    EXPECT_NEAR(event.location.x, 0.0, 0.5);
    EXPECT_NEAR(event.location.y, 0.0, 0.5);
    EXPECT_NEAR(event.location.z, -8.0, 0.3);
    EXPECT_EQ(event.numberP, 6);
    EXPECT_EQ(event.numberS, 1);
    EXPECT_TRUE(std::isfinite(event.rms));
    EXPECT_GT(event.error.x, 0.0f);
    EXPECT_GT(event.gap, 0.0f);
    ASSERT_EQ(event.pickList.size(), 8u);
    for (const MyPick& p : event.pickList) {
        EXPECT_NEAR(p.timeResidual, 0.0, 0.05) << p.stationCode << " " << p.phaseHint;
        EXPECT_NE(p.relocatedWeight, 1111.0f);
        EXPECT_EQ(p.originTime, 42.0);
    }
    EXPECT_EQ(event.pickList.back().phaseHint, "Pg");
    EXPECT_EQ(event.pickList.back().methodID, "auto");
    auto s = std::next(event.pickList.begin(), 6);
    EXPECT_EQ(s->methodID, "manual");

    // Method, phase and the NonLinLoc polarity letters reach the observation file.
    std::string obs = readFile("picks.obs");
    // Each line is found by a fixed substring of station, method, phase and polarity letter.
    EXPECT_NE(obs.find("ALPHA  ?    manual ? S      D"), std::string::npos) << obs;
    EXPECT_NE(obs.find("FOX    ?    auto ? Pg     ?"), std::string::npos) << obs;
    EXPECT_NE(obs.find("BRAVO  ?    auto ? P      U"), std::string::npos) << obs;
    // time.dat must also be written and must carry the origin year.
    EXPECT_NE(readFile("time.dat").find("2009  : "), std::string::npos);
}

// OlmNLL runs directly on the same picks, then relocateNLL runs, and the event must equal the
// direct solution exactly. That pins each conversion: calendar fields through base_diff, longitude
// and latitude through cart, depth negated, and residual and weight copied pick by pick.
TEST(EventNLLPath, SolutionFieldsLandWhereTheyBelong)
{
    ScratchDir dir;
    writeControl("");
    Torv::Event event = nllEvent();
    // The projection origin is off the epicentre, so x and y are non-zero and a swapped argument
    // would show.
    Cartesian cart(8.0f, 46.0f, 0.0f);

    // The same observations located directly give the solution to compare with.
    std::list<OlmNLL::NLLPick> direct;
    for (const MyPick& p : event.pickList) {
        OlmNLL::NLLPick n;
        n.stationCodeStr = p.stationCode;
        n.pickTime = p.pickTime;
        n.phaseHintStr = p.phaseHint;
        n.methodIDStr = p.methodID;
        // U for positive, D for negative and ? for undecidable.
        n.polarityStr = p.polarity == POLARITY_POSITIVE ? "U" : p.polarity == POLARITY_NEGATIVE ? "D" : "?";
        direct.push_back(n);
    }
    OlmNLL::Sol sol;
    CaptureFd err(2);
    ASSERT_TRUE(OlmNLL().locate("picks.obs", direct, sol));
    ASSERT_TRUE(event.relocateNLL(cart, "picks.obs"));

    TIME t;
    t.yr = sol.year;
    t.mo = sol.month;
    t.day = sol.day;
    t.hr = sol.hour;
    t.mn = sol.min;
    // Seconds are narrowed to float before base_diff, so exact equality holds only if the event's
    // time went through the same narrowing.
    t.sec = static_cast<float>(sol.sec);
    EXPECT_EQ(event.originTime, base_diff(t));
    float x, y;
    cart.toXYZ(static_cast<float>(sol.dlong), static_cast<float>(sol.dlat), &x, &y);
    EXPECT_EQ(event.location, Position(x, y, static_cast<float>(-sol.depth)));
    // Len1, Len2 and Len3 of the ellipsoid, not its azimuths or dips.
    EXPECT_EQ(event.error, Position(static_cast<float>(sol.ellipsoid[2]), static_cast<float>(sol.ellipsoid[5]),
                                    static_cast<float>(sol.ellipsoid[6])));
    EXPECT_EQ(event.rms, static_cast<float>(sol.rms));
    EXPECT_EQ(event.gap, static_cast<float>(sol.gap));
    // direct was filled from the event's own list, so the two lists run in step.
    auto n = direct.begin();
    for (const MyPick& p : event.pickList) {
        EXPECT_EQ(p.timeResidual, n->residual) << p.stationCode << " " << p.phaseHint;
        EXPECT_EQ(p.relocatedWeight, n->weight) << p.stationCode << " " << p.phaseHint;
        ++n;
    }
}

// The source at 8 km depth must come back as z near -8, at the projected true epicentre.
TEST(EventNLLPath, DepthBecomesNegativeHeight)
{
    ScratchDir dir;
    writeControl("");
    Torv::Event event = nllEvent();
    Cartesian cart(8.0f, 46.0f, 0.0f);
    CaptureFd err(2);
    ASSERT_TRUE(event.relocateNLL(cart, "picks.obs"));
    float x, y;
    cart.toXYZ(8.15f, 46.1f, &x, &y);
    EXPECT_NEAR(event.location.x, x, 0.5);
    EXPECT_NEAR(event.location.y, y, 0.5);
    EXPECT_NEAR(event.location.z, -DEPTH, 0.3);
}

// The extra control line makes the locator fail. The call must return false and print the message
// last, and origin, counts, location and every pick's residual must stay untouched.
TEST(EventNLLPath, FailedLocationLeavesTheEventUnchanged)
{
    ScratchDir dir;
    writeControl("FAIL CODE 3\n");
    Torv::Event event = nllEvent();
    event.originTime = 77.0;
    event.numberP = 9;
    event.location = Position(1, 2, -3);
    CaptureFd err(2);
    EXPECT_FALSE(event.relocateNLL(Cartesian(8.0f, 46.0f, 0.0f), "picks.obs"));
    std::string text = err.release();
    const std::string last = "Problem with NLL location!\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(event.originTime, 77.0);
    EXPECT_EQ(event.numberP, 9);
    EXPECT_EQ(event.location, Position(1, 2, -3));
    for (const MyPick& p : event.pickList) EXPECT_EQ(p.timeResidual, 7.5f);
}

}
