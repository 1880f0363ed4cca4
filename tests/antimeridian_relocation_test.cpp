// The HYPO71 and NonLinLoc relocation paths on a network across 180 degrees
// (and across 0 written in 0..360) give the event of the same network moved
// to where it crosses nothing, whichever way its longitudes are written.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "hypo71.h"
#include "hypo71/hypo71_deck.h"
#include "hypo71/utl_3d_dist.h"
#include "hypo71_support.h"
#include "olmnll.h"
#include "querl/event.h"
#include "querl/mystation.h"
#include "querl/station_frame.h"
#include "querl/traveltime1d.h"
#include "test_support.h"

namespace {

// A station is placed by its east offset from the network's middle, so each Writing can put the
// same network at a different longitude.
struct Station {
    const char* code;
    double east;  // degrees from the network's middle
    double lat;
    bool withS;
};
// The seven stations span 0.6 degrees east to west around the middle, and three of them also give
// an S pick.
const Station STATIONS[] = {{"AAA", -0.30, 50.00, true}, {"BBB", -0.10, 50.25, false}, {"CCC", 0.15, 49.80, true},
                            {"DDD", 0.30, 50.10, false}, {"EEE", 0.05, 50.35, false}, {"FFF", -0.20, 49.75, true},
                            {"GGG", 0.25, 49.92, false}};
// The source is placed like the stations, as an offset from the middle, and lies inside the
// network.
const double SOURCE_EAST = 0.04, SOURCE_LAT = 50.05;
const double ORIGIN = 1230805230.25;  // 2009-01-01 10:20:30.25
const double AWAY = 10.0;             // where the moved network crosses nothing

// A way of writing the network's longitudes: middle places the network, written turns each true
// longitude into the one put in the files, by station index, and positive gives the range the
// locator's own longitude must fall in.
struct Writing {
    const char* what;
    double middle;
    double (*written)(double lon, int station);
    bool positive;  // the file's convention is 0..360
};
// With middle 180, AAA (-0.30) lies at 179.70 and DDD (0.30) at 180.30. The first writing gives
// DDD as -179.70 and the second keeps 180.30. The third turns only odd-indexed stations above 180
// negative, so DDD becomes -179.70 while CCC keeps 180.15. The last, with middle 0, writes AAA's
// -0.30 as 359.70.
const Writing WRITINGS[] = {
    {"across 180, written -180..180", 180.0, [](double lon, int) { return lon > 180.0 ? lon - 360.0 : lon; }, false},
    {"across 180, written 0..360", 180.0, [](double lon, int) { return lon; }, true},
    {"across 180, written in a mix", 180.0,
     [](double lon, int station) { return station % 2 == 1 && lon > 180.0 ? lon - 360.0 : lon; }, true},
    {"across 0, written 0..360", 0.0, [](double lon, int) { return lon < 0.0 ? lon + 360.0 : lon; }, true},
};

// The station index goes to the writing so that the mixed writing can choose its form station by
// station.
double writtenLon(const Writing& w, int station, double east) { return w.written(w.middle + east, station); }

MyPick pick(const char* code, double t, const char* hint)
{
    MyPick p(code, t, "P", "auto", POLARITY_POSITIVE, 0);
    p.phaseHint = hint;
    return p;
}

// Four decimals carry offsets such as 0.04 into the station files.
std::string number(double x)
{
    char text[32];
    snprintf(text, sizeof text, "%.4f", x);
    return text;
}

// Builds the station file for a writing, in STATIONS order, each station at elevation 0. The
// running index feeds the mixed writing.
std::string infoFile(const Writing& w)
{
    std::string text;
    int i = 0;
    for (const Station& s : STATIONS) text += infoLine(s.code, number(s.lat), number(writtenLon(w, i++, s.east)), "0");
    return text;
}

// Reads info.dat from the working directory with stderr captured and builds the Cartesian frame
// the results are compared in. The station file must be written before this is called.
Cartesian runFrame()
{
    std::list<MyStation> stations;
    CaptureFd quiet(2);
    EXPECT_TRUE(inputStations("info.dat", stations, std::cerr));
    return stationFrame(stations);
}

// source lies in the same frame as location, so the moved network's result can be checked against
// where its picks came from.
struct Located {
    bool ok;
    double originTime;
    Position location;
    Position source;  // where the picks came from, in the same frame
};

// Depth enters as negative z. The source uses station index 0's rule, which the mixed writing
// never changes.
Position sourceIn(const Cartesian& frame, const Writing& w, double depth)
{
    Position p(0.0f, 0.0f, static_cast<float>(-depth));
    frame.toXYZ(static_cast<float>(writtenLon(w, 0, SOURCE_EAST)), static_cast<float>(SOURCE_LAT), &p.x, &p.y);
    return p;
}

// A path relocates the event of the network written one way; it gives the
// locator's own longitude where asked.
typedef Located (*Path)(const Writing& w, double* locatorLon);

// First relocates the network moved to AWAY and expects it less than 1 from its own source in the
// frame. Then, for each writing across a cut, it expects the same origin time within 0.05 s and a
// location less than 1 from the moved result. Frame positions are compared rather than longitudes,
// so networks written differently can still be compared.
void expectTheMovedNetworksEvent(Path relocate)
{
    const Writing moved = {"moved away", AWAY, [](double lon, int) { return lon; }, false};
    const Located away = relocate(moved, nullptr);
    ASSERT_TRUE(away.ok);
    EXPECT_LT(away.location.pythag3d(away.source), 1.0);
    for (const Writing& w : WRITINGS) {
        SCOPED_TRACE(w.what);
        double lon = 0.0;
        const Located got = relocate(w, &lon);
        ASSERT_TRUE(got.ok);
        EXPECT_NEAR(got.originTime, away.originTime, 0.05);
        const Position& g = got.location;
        const Position& a = away.location;
        EXPECT_LT(g.pythag3d(a), 1.0) << g.x << " " << g.y << " " << g.z << " against " << a.x << " " << a.y << " "
                                      << a.z;
        // The locator's own longitude must stay within the writing's convention: 0 to 360 when
        // positive, otherwise -180 to 180.
        EXPECT_GE(lon, w.positive ? 0.0 : -180.0);
        EXPECT_LE(lon, w.positive ? 360.0 : 180.0);
    }
}

#ifdef HYPO71PC_BINARY

// HYPO71: the stand-in program in the deck's layers, P times over the
// geodesic distance and S times 1.73 times them, as it computes them.
Located relocateHypo71(const Writing& w, double* locatorLon)
{
    ScratchDir dir;
    Hypo71Session session(infoFile(w), 3);
    EXPECT_TRUE(session.initialised);
    writeFile("hypo71pc", readFile(HYPO71PC_BINARY));
    chmod("hypo71pc", 0755);

    // The picks are computed for the network at AWAY, not at the writing's longitudes. Only the
    // station file changes between writings, so every relocation should find one event.
    const double depth = 10.0;
    // The velocities and layer tops handed to TravelTime1D, for a source 10 km down.
    double v[] = {5.5, 5.5, 6.5};
    double top[] = {0.0, 0.0, 15.0};
    Torv::Event event;
    for (const Station& s : STATIONS) {
        double hdis, edis, az, baz, t, ain;
        utl_3d_dist(SOURCE_LAT, AWAY + SOURCE_EAST, 0.0, s.lat, AWAY + s.east, 0.0, &hdis, &edis, &az, &baz, 0);
        TravelTime1D(edis, depth, 2, v, top, t, ain);
        event.pickList.push_back(pick(s.code, ORIGIN + t, "P"));
        // The S travel time is 1.73 times the P travel time, both counted from ORIGIN.
        if (s.withS) event.pickList.push_back(pick(s.code, ORIGIN + 1.73 * t, "S"));
    }
    CaptureFd err(2);
    const Cartesian frame = runFrame();
    // A braced list is evaluated left to right, so relocateHypo71 runs before originTime and
    // location are read, and they hold its result.
    Located got{event.relocateHypo71(frame), event.originTime, event.location, sourceIn(frame, w, depth)};
    if (locatorLon != nullptr) *locatorLon = aevent.sol.event_lon;
    return got;
}

TEST(Hypo71AcrossTheCut, GivesTheEventOfTheMovedNetwork)
{
    expectTheMovedNetworksEvent(relocateHypo71);
}

#endif

// The deck's station records run on across the cut: east of 180 as east
// longitudes above 180, which the stand-in program reads as written.
TEST(Hypo71DeckAcrossTheCut, StationRecordsRunOnAcrossTheCut)
{
    // Each case gives two info.dat longitudes and the two station records expected in the deck.
    // With -179.5 beside 179.5, both records are E and the first reads 18030.00E. With 359.5
    // beside 0.5, the first turns W.
    struct Case {
        const char* info;
        const char* records;
    } cases[] = {
        {"-179.5 179.5", "  AAAA5000.00N18030.00E   0 00.00\n  BBBB5000.00N17930.00E   0 00.00\n"},
        {"180.5 179.5", "  AAAA5000.00N18030.00E   0 00.00\n  BBBB5000.00N17930.00E   0 00.00\n"},
        {"-179.5 -180.5", "  AAAA5000.00N17930.00W   0 00.00\n  BBBB5000.00N18030.00W   0 00.00\n"},
        {"359.5 0.5", "  AAAA5000.00N00030.00W   0 00.00\n  BBBB5000.00N00030.00E   0 00.00\n"},
        {"200 210", "  AAAA5000.00N20000.00E   0 00.00\n  BBBB5000.00N21000.00E   0 00.00\n"},
        {"-179.9 179.5", "  AAAA5000.00N18006.00E   0 00.00\n  BBBB5000.00N17930.00E   0 00.00\n"},
    };
    for (const Case& c : cases) {
        // Each case gets its own scratch directory and session, so no deck from an earlier case is
        // read.
        ScratchDir dir;
        std::istringstream lons(c.info);
        std::string a, b;
        lons >> a >> b;
        Hypo71Session session(infoLine("AAAA", "50", a, "0") + infoLine("BBBB", "50", b, "0"), 1);
        ASSERT_TRUE(session.initialised);
        // The installed script exits at once, so only hypo71.inp, as do_hypo71_location writes it,
        // is checked.
        installScript("exit 0\n");
        CaptureFd err(2);
        do_hypo71_location(&aevent, 5.0f, 0);
        std::string deck = readFile("hypo71.inp");
        // The two records must stand together between two blank lines of the deck.
        EXPECT_NE(deck.find("\n\n" + std::string(c.records) + "\n"), std::string::npos) << c.info << "\n" << deck;
    }
}

// A network that crosses nothing writes the deck it always has.
TEST(Hypo71DeckAcrossTheCut, ExampleNetworkWritesTheRecordedDeck)
{
    ScratchDir dir;
    Hypo71Session session(readFile(exampleFile("info.dat")), 1);
    ASSERT_TRUE(session.initialised);
    installScript("exit 0\n");
    // Gives the first trace a P pick at ORIGIN with a phase code, so that the deck holds a pick
    // besides the stations before it is compared with the recorded one.
    aevent.tr_array[0].use_location = 1;
    aevent.tr_array[0].ppick_time = ORIGIN;
    snprintf(aevent.tr_array[0].pphase_code, HYPO71_REMARK_SIZE, "%s", "IPU0");
    CaptureFd err(2);
    do_hypo71_location(&aevent, 5.0f, 0);
    EXPECT_EQ(readFile("hypo71.inp"), readFile(dataFile("hypo71_example_deck.inp")));
}

// NonLinLoc: the stand-in library's straight rays at constant velocity.
Located relocateNLL(const Writing& w, double* locatorLon)
{
    ScratchDir dir;
    // The pick times below use the same vp, vs and depth that the control file gives the library,
    // over straight rays.
    const double vp = 6.0, vs = 3.5, depth = 8.0;
    std::ostringstream control;
    control << "LOCFILES picks.obs NLLOC_OBS\nVELOCITY " << vp << " " << vs << "\nSEARCH 2 20 0 30\n";
    int i = 0;
    for (const Station& s : STATIONS)
        control << "STATION " << s.code << " " << number(s.lat) << " " << number(writtenLon(w, i++, s.east)) << " 0\n";
    writeFile("nllcontrol.txt", control.str());
    // The same stations go both to the control file and to info.dat, which runFrame reads.
    writeFile("info.dat", infoFile(w));
    EXPECT_TRUE(OlmNLL::initialise("nllcontrol.txt", std::cerr));

    Torv::Event event;
    std::list<OlmNLL::NLLPick> picks;
    auto add = [&](const char* code, double t, const char* hint) {
        event.pickList.push_back(pick(code, t, hint));
        OlmNLL::NLLPick n;
        n.stationCodeStr = code;
        n.pickTime = t;
        n.phaseHintStr = hint;
        picks.push_back(n);
    };
    for (const Station& s : STATIONS) {
        // Distances come from a flat approximation at 111.195 km per degree, with east offsets
        // shrunk by the cosine of the mean latitude. For example, 0.1 degree east near 50 degrees
        // north comes to about 7.15 km. Only the offsets enter, so the times do not depend on the
        // writing.
        const double meanLat = 0.5 * (SOURCE_LAT + s.lat) * M_PI / 180.0;
        const double east = (s.east - SOURCE_EAST) * 111.195 * std::cos(meanLat);
        const double north = (s.lat - SOURCE_LAT) * 111.195;
        const double dist = std::sqrt(east * east + north * north + depth * depth);
        add(s.code, ORIGIN + dist / vp, "P");
        if (s.withS) add(s.code, ORIGIN + dist / vs, "S");
    }
    CaptureFd err(2);
    // Only the writings ask for the locator's longitude, which takes a separate locate call on the
    // same picks.
    if (locatorLon != nullptr) {
        OlmNLL::Sol sol;
        EXPECT_TRUE(OlmNLL().locate("picks.obs", picks, sol));
        *locatorLon = sol.dlong;
    }
    const Cartesian frame = runFrame();
    // As with HYPO71, the braced list runs relocateNLL before it reads originTime and location.
    return Located{event.relocateNLL(frame, "picks.obs"), event.originTime, event.location, sourceIn(frame, w, depth)};
}

TEST(NLLAcrossTheCut, GivesTheEventOfTheMovedNetwork)
{
    expectTheMovedNetworksEvent(relocateNLL);
}

}
