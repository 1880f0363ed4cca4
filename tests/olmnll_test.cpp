/*
 * Tests the location wrapper, which writes a pick list to an observation file and runs the
 * location library on the control file set by initialise. It then copies the first location into a
 * Sol and each arrival's residual and weight back into the matching pick. Arrival times are
 * computed from a fixed hypocentre with straight rays at constant VP and VS, so a correct location
 * recovers that point with near-zero residuals. writeControl must run before locate, since it
 * writes the network, velocities and search, plus extra statements such as FAIL and RENAME that
 * force a chosen library outcome. Sols are prefilled with a byte pattern so any write shows. The
 * library's call and open-list counters show whether it ran and whether each returned list was
 * freed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "nlloc_standin.h"
#include "olmnll.h"
#include "test_support.h"

namespace {

// 2009-01-01 10:20:30.25 UTC
const double ORIGIN_TIME = 1230805230.25;
// The true hypocentre and velocities. writeControl passes VP and VS to the library, and
// arrivalTime uses all of these constants.
const double TRUE_LAT = 46.1;
const double TRUE_LON = 8.15;
const double TRUE_DEPTH = 8.0;
const double VP = 6.0;
const double VS = 3.5;
const double PI = 3.14159265358979323846;

// lat and lon are degrees. elev is added straight to the depth in kilometres, so it is in
// kilometres too.
struct Station {
    const char* code;
    double lat;
    double lon;
    double elev;
};

// Eight short codes plus two 28-character codes that share their first 20 characters and differ
// only at the end. writeControl lists all ten in the control file.
const std::vector<Station> STATIONS = {
    {"ALPHA", 46.00, 8.00, 0.5},   {"BRAVO", 46.00, 8.30, 0.3},   {"CHARLIE", 46.20, 8.00, 0.8},
    {"DELTA", 46.20, 8.30, 0.2},   {"ECHO", 46.10, 7.90, 0.4},    {"FOX", 46.10, 8.40, 0.6},
    {"GOLF", 45.95, 8.15, 0.1},    {"HOTEL", 46.25, 8.15, 0.7},
    {"LONGSTATIONCODE_ABCDEFGHIJ_1", 46.05, 8.05, 0.0},
    {"LONGSTATIONCODE_ABCDEFGHIJ_2", 46.15, 8.25, 0.0},
};

// A linear search. An unknown code throws, so a mistyped code fails the test instead of giving a
// wrong time.
const Station& station(const std::string& code)
{
    for (const Station& s : STATIONS)
        if (code == s.code) return s;
    throw std::runtime_error("no station " + code);
}

// The same straight-ray travel time as the stand-in library's.
double arrivalTime(const std::string& code, bool sPhase)
{
    // Degrees become kilometres at 111.195 per degree, with east scaled by the cosine of the mean
    // latitude, and depth plus elevation gives the vertical leg. For BRAVO: east
    // 0.15·111.195·0.694 ≈ 11.58, north −11.12, vertical 8.3, so the distance is about 18.07 km
    // and P arrives about 3.01 s after ORIGIN_TIME.
    const Station& s = station(code);
    const double meanLat = 0.5 * (TRUE_LAT + s.lat) * PI / 180.0;
    const double east = (s.lon - TRUE_LON) * 111.195 * std::cos(meanLat);
    const double north = (s.lat - TRUE_LAT) * 111.195;
    const double vertical = TRUE_DEPTH + s.elev;
    return ORIGIN_TIME + std::sqrt(east * east + north * north + vertical * vertical) / (sPhase ? VS : VP);
}

// Polarity defaults to "U" and method to "Z". Residual and weight are not set here.
OlmNLL::NLLPick makePick(const std::string& code, double time, const std::string& phase,
                         const std::string& polarity = "U", const std::string& method = "Z")
{
    OlmNLL::NLLPick p;
    p.stationCodeStr = code;
    p.pickTime = time;
    p.phaseHintStr = phase;
    p.polarityStr = polarity;
    p.methodIDStr = method;
    return p;
}

// Only the phase "S" travels at VS. Every other phase uses VP.
OlmNLL::NLLPick exactPick(const std::string& code, const std::string& phase)
{
    return makePick(code, arrivalTime(code, phase == "S"), phase);
}

// P at the eight short-coded stations, S at four of them; the first S is the
// third pick.
std::list<OlmNLL::NLLPick> syntheticEvent()
{
    // Twelve picks with exact times. The third, BRAVO's S, is the pick the calendar and
    // renamed-phase tests depend on.
    return {exactPick("ALPHA", "P"),   exactPick("BRAVO", "P"), exactPick("BRAVO", "S"),
            exactPick("CHARLIE", "P"), exactPick("DELTA", "P"), exactPick("DELTA", "S"),
            exactPick("ECHO", "P"),    exactPick("FOX", "P"),   exactPick("FOX", "S"),
            exactPick("GOLF", "P"),    exactPick("HOTEL", "P"), exactPick("HOTEL", "S")};
}

// LOCFILES names picks.obs as the observations, so the library reads picks.obs even when locate
// writes another file. The extra text is appended after the STATION lines.
void writeControl(const std::string& extra)
{
    std::ostringstream out;
    out << "# synthetic network\nLOCFILES picks.obs NLLOC_OBS out/loc\nVELOCITY " << VP << " " << VS
        << "\nSEARCH 2 20 0 30\n";
    for (const Station& s : STATIONS) out << "STATION " << s.code << " " << s.lat << " " << s.lon << " " << s.elev << "\n";
    out << extra;
    writeFile("nllcontrol.txt", out.str());
    ASSERT_TRUE(OlmNLL::initialise("nllcontrol.txt", std::cerr));
}

// Every byte, padding included, gets the same fixed value, so untouched() can tell whether locate
// wrote anything into the Sol.
OlmNLL::Sol markedSol()
{
    OlmNLL::Sol sol;
    std::memset(&sol, 0x5a, sizeof sol);
    return sol;
}

// A byte-wise comparison, so a write to any field, even one that stores the same pattern, makes
// this false.
bool untouched(const OlmNLL::Sol& sol)
{
    const OlmNLL::Sol mark = markedSol();
    return std::memcmp(&sol, &mark, sizeof sol) == 0;
}

// A pick counts as updated when both residual and weight have moved off -9999. The check fails if
// an updated pick follows one that was not updated, so updates must form a prefix of list order.
// For example, the renamed-phase case gives 2: ALPHA P and BRAVO P, then stopping at BRAVO S.
size_t updatedCount(const std::list<OlmNLL::NLLPick>& picks)
{
    size_t n = 0;
    bool gap = false;
    for (const OlmNLL::NLLPick& p : picks) {
        const bool updated = p.residual != -9999.0f && p.weight != -9999.0f;
        if (updated && gap) ADD_FAILURE() << "an updated pick follows an untouched one";
        gap = gap || !updated;
        n += updated;
    }
    return n;
}

// Each initialise replaces the stored name. clean() leaves it in place, and a null name resets it
// to empty.
TEST(OlmNLLSetup, InitialiseKeepsTheLatestNameAndCleanLeavesIt)
{
    EXPECT_TRUE(OlmNLL::initialise("first.txt", std::cerr));
    EXPECT_STREQ(controlFilename, "first.txt");
    EXPECT_TRUE(OlmNLL::initialise("nllcontrol.txt", std::cerr));
    EXPECT_STREQ(controlFilename, "nllcontrol.txt");
    EXPECT_TRUE(OlmNLL::clean());
    EXPECT_STREQ(controlFilename, "nllcontrol.txt");
    EXPECT_TRUE(OlmNLL::initialise(nullptr, std::cerr));
    EXPECT_STREQ(controlFilename, "");
}

// 1023 characters fit the name buffer with its terminator. One more is refused with a message, and
// the stored name is emptied, not cut short.
TEST(OlmNLLSetup, NameBeyondTheBufferIsRefusedNotCut)
{
    const std::string longest(1023, 'c');
    EXPECT_TRUE(OlmNLL::initialise(longest.c_str(), std::cerr));
    EXPECT_EQ(std::string(controlFilename), longest);

    CaptureFd err(2);
    EXPECT_FALSE(OlmNLL::initialise((longest + "x").c_str(), std::cerr));
    EXPECT_EQ(err.release(), "OlmNLL::initialise: control file name longer than 1023 characters\n");
    EXPECT_STREQ(controlFilename, "");
}

// Each line holds code, ?, method, ?, phase and polarity in padded columns, then the date, the
// hour and minute, and seconds to four decimals. Then come the GAU error 5.00e-02, three zeros and
// 1.0000. A code wider than its column is written whole, and time zero is written as the epoch.
// FAIL CODE 3 makes the library fail, so only the file is checked.
TEST(OlmNLLPickFile, OneObservationLinePerPickInListOrder)
{
    ScratchDir scratch;
    writeControl("FAIL CODE 3\n");
    std::list<OlmNLL::NLLPick> picks = {
        makePick("GOLF", ORIGIN_TIME, "P", "U", "man"),
        makePick("CHARLIE", 1262303945.5, "S", "?", "Z"),  // 2009-12-31 23:59:05.5
        makePick("LONGSTATIONCODE_ABCDEFGHIJ_1", 0.0, "Pn", "D", "auto"),
    };
    OlmNLL::Sol sol = markedSol();
    CaptureFd err(2);
    EXPECT_FALSE(OlmNLL().locate("picks.obs", picks, sol));
    err.release();
    EXPECT_EQ(readFile("picks.obs"),
              "GOLF   ?    man  ? P      U 20090101 1020   30.2500 GAU  5.00e-02  0.00e+00  0.00e+00  0.00e+00    1.0000\n"
              "CHARLIE ?    Z    ? S      ? 20091231 2359    5.5000 GAU  5.00e-02  0.00e+00  0.00e+00  0.00e+00    1.0000\n"
              "LONGSTATIONCODE_ABCDEFGHIJ_1 ?    auto ? Pn     D 19700101 0000    0.0000 GAU  5.00e-02  0.00e+00  0.00e+00  0.00e+00    1.0000\n");
}

// An empty text field is written as '?', so every line keeps its fifteen columns.
TEST(OlmNLLPickFile, EmptyFieldsAreWrittenAsUnknown)
{
    // Each empty text field, or all of them at once, becomes '?'. Splitting on whitespace still
    // finds fifteen fields, so the file's columns stay aligned.
    struct Case {
        OlmNLL::NLLPick pick;
        const char* line;
    } cases[] = {
        {makePick("GOLF", ORIGIN_TIME, "P", "U", ""), "GOLF   ?    ?    ? P      U 20090101 1020"},
        {makePick("", ORIGIN_TIME, "P", "U", "Z"), "?      ?    Z    ? P      U 20090101 1020"},
        {makePick("GOLF", ORIGIN_TIME, "", "U", "Z"), "GOLF   ?    Z    ? ?      U 20090101 1020"},
        {makePick("GOLF", ORIGIN_TIME, "P", "", "Z"), "GOLF   ?    Z    ? P      ? 20090101 1020"},
        {makePick("", ORIGIN_TIME, "", "", ""), "?      ?    ?    ? ?      ? 20090101 1020"},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        writeControl("FAIL CODE 3\n");
        std::list<OlmNLL::NLLPick> picks = {c.pick};
        OlmNLL::Sol sol = markedSol();
        CaptureFd err(2);
        EXPECT_FALSE(OlmNLL().locate("picks.obs", picks, sol));
        err.release();
        const std::string text = readFile("picks.obs");
        EXPECT_EQ(text, std::string(c.line) + "   30.2500 GAU  5.00e-02  0.00e+00  0.00e+00  0.00e+00    1.0000\n");
        std::istringstream fields(text);
        EXPECT_EQ(std::distance(std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()), 15)
            << c.line;
    }
}

// The first pick of a short pick file has no method; its event still locates.
TEST(OlmNLLLocate, PickWithoutMethodStillLocates)
{
    // The empty method is written as '?'. The library still reads the line, prints nothing, and
    // recovers the year, the latitude and a near-zero residual for that first pick.
    ScratchDir scratch;
    writeControl("");
    std::list<OlmNLL::NLLPick> picks = syntheticEvent();
    picks.front().methodIDStr = "";
    OlmNLL::Sol sol;
    CaptureFd err(2);
    ASSERT_TRUE(OlmNLL().locate("picks.obs", picks, sol));
    EXPECT_EQ(err.release(), "");
    EXPECT_EQ(sol.year, 2009);
    EXPECT_NEAR(sol.dlat, TRUE_LAT, 0.01);
    EXPECT_NEAR(picks.front().residual, 0.0, 0.05);
}

// A pick time without a four-digit-year date writes nothing and calls no library.
TEST(OlmNLLPickFile, PickTimeOutsideTheCalendarIsRefused)
{
    // The bad time sits on the third pick, after two valid ones. Yet the file keeps "stale", the
    // library is not called, the Sol is untouched and no pick is updated, so every time is checked
    // before the file is opened. The value is printed in default stream format, six significant
    // digits, e.g. 253402300800 as 2.53402e+11.
    struct Case {
        double time;
        const char* shown;
    } cases[] = {{std::nan(""), "nan"},   {HUGE_VAL, "inf"},          {-HUGE_VAL, "-inf"},
                 {1e19, "1e+19"},         {-9e99, "-9e+99"},          {253402300800.0, "2.53402e+11"},
                 {-62135596801.0, "-6.21356e+10"}};
    for (const Case& c : cases) {
        ScratchDir scratch;
        writeControl("");
        writeFile("picks.obs", "stale\n");
        std::list<OlmNLL::NLLPick> picks = syntheticEvent();
        std::next(picks.begin(), 2)->pickTime = c.time;
        OlmNLL::Sol sol = markedSol();
        const int callsBefore = nllStandinCallCount();
        CaptureFd err(2);
        EXPECT_FALSE(OlmNLL().locate("picks.obs", picks, sol));
        EXPECT_EQ(err.release(), std::string("[OlmNNL]writePickFile: pick time ") + c.shown +
                                     " of station 'BRAVO' is outside the years 1 to 9999\n"
                                     "OlmNNL::locate: cannot write the pick file\n");
        EXPECT_EQ(readFile("picks.obs"), "stale\n");
        EXPECT_EQ(nllStandinCallCount(), callsBefore);
        EXPECT_TRUE(untouched(sol));
        EXPECT_EQ(updatedCount(picks), 0u);
    }

    // The first and the last second of the calendar are written.
    ScratchDir scratch;
    // FAIL CODE 3 stops the library after the file is written. Exactly two lines come out, and the
    // last second of the calendar lands on 23:59 with 59.0000 seconds.
    writeControl("FAIL CODE 3\n");
    std::list<OlmNLL::NLLPick> picks = {makePick("GOLF", -62135596800.0, "P"), makePick("GOLF", 253402300799.0, "P")};
    OlmNLL::Sol sol;
    CaptureFd err(2);
    EXPECT_FALSE(OlmNLL().locate("picks.obs", picks, sol));
    EXPECT_EQ(err.release(), "OlmNNL::locate: NLLoc abnormal exit with code 3\n");
    std::istringstream lines(readFile("picks.obs"));
    std::string first, last, more;
    EXPECT_TRUE(std::getline(lines, first) && std::getline(lines, last));
    EXPECT_FALSE(std::getline(lines, more));
    EXPECT_EQ(last, "GOLF   ?    Z    ? P      U 99991231 2359   59.0000 GAU  5.00e-02  0.00e+00  0.00e+00  0.00e+00    1.0000");
}

// An empty list truncates the old file to nothing. The library runs but returns no list, so
// extractLocation reports it, locate prints no line of its own, and the Sol is left untouched.
TEST(OlmNLLPickFile, EmptyListWritesEmptyFileAndGetsNoLocation)
{
    ScratchDir scratch;
    writeControl("");
    writeFile("picks.obs", "stale\n");
    std::list<OlmNLL::NLLPick> picks;
    OlmNLL::Sol sol = markedSol();
    CaptureFd err(2);
    EXPECT_FALSE(OlmNLL().locate("picks.obs", picks, sol));
    EXPECT_EQ(err.release(), "[OlmNNL]extractLocation: null 'ploc_list_head' passed\n");
    EXPECT_EQ(readFile("picks.obs"), "");
    EXPECT_TRUE(untouched(sol));
}

// The library locates whatever its control file names, so an empty list
// succeeds when the observations come from another file.
TEST(OlmNLLPickFile, EmptyListSucceedsWhenTheLibraryStillLocates)
{
    // The first call fills picks.obs with the event. The second writes an empty empty.obs, but the
    // control file's LOCFILES still names picks.obs, so the library locates twelve readings. The
    // empty list stays empty, having no picks to update.
    ScratchDir scratch;
    writeControl("");
    std::list<OlmNLL::NLLPick> event = syntheticEvent();
    OlmNLL::Sol sol = markedSol();
    ASSERT_TRUE(OlmNLL().locate("picks.obs", event, sol));

    std::list<OlmNLL::NLLPick> picks;
    sol = markedSol();
    CaptureFd err(2);
    EXPECT_TRUE(OlmNLL().locate("empty.obs", picks, sol));
    EXPECT_EQ(err.release(), "");
    EXPECT_EQ(readFile("empty.obs"), "");
    EXPECT_TRUE(picks.empty());
    EXPECT_EQ(sol.nreadings, 12);
    EXPECT_NEAR(sol.dlat, TRUE_LAT, 0.01);
}

// libraryCalled means the call counter rose by one. solFilled means the Sol holds the location,
// and picksUpdated is the length of the updated prefix.
struct FailureCase {
    const char* name;
    const char* control;  // statements added to the control file; null: no control file
    const char* pickFile;
    const char* messages;
    bool libraryCalled;
    bool solFilled;
    size_t picksUpdated;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OlmNLLFailure : public ::testing::TestWithParam<FailureCase> {};

// With a null control, initialise names a file that is never written, so the library itself
// reports it cannot open it and exits with code 1. The open-list counter must match afterwards on
// every path, and the list never loses a pick.
TEST_P(OlmNLLFailure, ReportsLeavesStateAndReleasesTheList)
{
    const FailureCase& c = GetParam();
    ScratchDir scratch;
    if (c.control)
        writeControl(c.control);
    else
        ASSERT_TRUE(OlmNLL::initialise("nllcontrol.txt", std::cerr));
    std::list<OlmNLL::NLLPick> picks = syntheticEvent();
    OlmNLL::Sol sol = markedSol();
    const int callsBefore = nllStandinCallCount();
    const int listsBefore = nllStandinOpenLists();

    CaptureFd err(2);
    EXPECT_FALSE(OlmNLL().locate(c.pickFile, picks, sol));
    EXPECT_EQ(err.release(), c.messages);

    EXPECT_EQ(nllStandinCallCount() - callsBefore, c.libraryCalled ? 1 : 0);
    EXPECT_EQ(nllStandinOpenLists(), listsBefore);
    if (c.solFilled) {
        EXPECT_NEAR(sol.dlat, TRUE_LAT, 0.01);
        EXPECT_EQ(sol.nreadings, 12);
    } else {
        EXPECT_TRUE(untouched(sol));
    }
    EXPECT_EQ(picks.size(), 12u);
    EXPECT_EQ(updatedCount(picks), c.picksUpdated);
}

// NoList and NoLocation print only the extractLocation message, while NoHypocentre adds locate's
// own line. NoArrivals fills the Sol before updating fails. In the renamed case, ALPHA P and BRAVO
// P are updated, then BRAVO S finds no arrival called 'S', so two picks are updated.
INSTANTIATE_TEST_SUITE_P(
    Paths, OlmNLLFailure,
    ::testing::Values(
        FailureCase{"PickFileCannotBeOpened", "", "no/such/dir/picks.obs",
                    "[OlmNNL]writePickFile: cannot open the pick file\n"
                    "OlmNNL::locate: cannot write the pick file\n",
                    false, false, 0},
        FailureCase{"ErrorCodeWithAList", "FAIL CODE 7\n", "picks.obs",
                    "OlmNNL::locate: NLLoc abnormal exit with code 7\n", true, false, 0},
        FailureCase{"NegativeErrorCode", "FAIL CODE -2\n", "picks.obs",
                    "OlmNNL::locate: NLLoc abnormal exit with code -2\n", true, false, 0},
        FailureCase{"NoControlFile", nullptr, "picks.obs",
                    "NLLoc: cannot open control file 'nllcontrol.txt'\n"
                    "OlmNNL::locate: NLLoc abnormal exit with code 1\n",
                    true, false, 0},
        FailureCase{"NoList", "FAIL NOLIST\n", "picks.obs",
                    "[OlmNNL]extractLocation: null 'ploc_list_head' passed\n", true, false, 0},
        FailureCase{"NoLocation", "FAIL NOLOCATION\n", "picks.obs",
                    "[OlmNNL]extractLocation: null 'ploc_list_head->plocation' passed\n", true, false, 0},
        FailureCase{"NoHypocentre", "FAIL NOHYPO\n", "picks.obs",
                    "[OlmNNL]extractLocation: null 'ploc->phypo' passed\n"
                    "OlmNNL::locate: problem with location extraction\n",
                    true, false, 0},
        FailureCase{"NoArrivals", "FAIL NOARRIVALS\n", "picks.obs",
                    "[OlmNNL]updatePickList: null 'ploc->parrivals' passed\n"
                    "OlmNNL::locate: problem when updating pick list\n",
                    true, true, 0},
        FailureCase{"PhaseReportedUnderAnotherName", "RENAME S Sg\n", "picks.obs",
                    "[OlmNLL]updatePickList: cannot find arrival record for 'BRAVO'  and phase 'S'\n"
                    "OlmNNL::locate: problem when updating pick list\n",
                    true, true, 2}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The tolerances turn 0.2 km into degrees: 111.195 km per degree of latitude, and about 77 km per
// degree of longitude at this latitude. nVpVs is 4, one for each S pick. Each pick keeps its
// station, phase and time, gets a near-zero residual and weight 1, and the file holds one line per
// pick.
TEST(OlmNLLLocate, LocatesASyntheticEvent)
{
    ScratchDir scratch;
    writeControl("");
    std::list<OlmNLL::NLLPick> picks = syntheticEvent();
    const std::list<OlmNLL::NLLPick> before = picks;
    OlmNLL::Sol sol = markedSol();
    const int listsBefore = nllStandinOpenLists();

    CaptureFd err(2);
    ASSERT_TRUE(OlmNLL().locate("picks.obs", picks, sol));
    EXPECT_EQ(err.release(), "");
    EXPECT_EQ(nllStandinOpenLists(), listsBefore);
    EXPECT_EQ(nllStandinLastFreeWhich(), -1);

    // No identifier, no control lines, the locations handed back, neither the
    // search tree nor the scatter sample, and a null list head.
    const NLLocCallRecord call = nllStandinLastCall();
    EXPECT_TRUE(call.pidNull);
    EXPECT_TRUE(call.controlLinesNull);
    EXPECT_EQ(call.controlLineCount, 0);
    EXPECT_EQ(call.returnLocations, 1);
    EXPECT_EQ(call.returnSearchTree, 0);
    EXPECT_EQ(call.returnScatter, 0);
    EXPECT_TRUE(call.headNullOnEntry);

    EXPECT_NEAR(sol.dlat, TRUE_LAT, 0.2 / 111.195);
    EXPECT_NEAR(sol.dlong, TRUE_LON, 0.2 / 77.0);
    EXPECT_NEAR(sol.depth, TRUE_DEPTH, 0.2);
    EXPECT_EQ(sol.year, 2009);
    EXPECT_EQ(sol.month, 1);
    EXPECT_EQ(sol.day, 1);
    EXPECT_EQ(sol.hour, 10);
    EXPECT_EQ(sol.min, 20);
    EXPECT_NEAR(sol.sec, 30.25, 0.02);
    EXPECT_EQ(sol.nreadings, 12);
    EXPECT_GT(sol.gap, 0);
    EXPECT_LT(sol.gap, 120);
    EXPECT_LT(sol.rms, 0.005);
    EXPECT_NEAR(sol.expect_dlat, sol.dlat, 0.001);
    EXPECT_NEAR(sol.expect_depth, sol.depth, 0.1);
    EXPECT_NEAR(sol.VpVs, VP / VS, 1e-12);
    EXPECT_EQ(sol.nVpVs, 4);
    for (int i : {2, 5, 6}) {
        EXPECT_TRUE(std::isfinite(sol.ellipsoid[i]));
        EXPECT_GT(sol.ellipsoid[i], 0.0);
    }

    ASSERT_EQ(picks.size(), before.size());
    auto b = before.begin();
    for (const OlmNLL::NLLPick& p : picks) {
        EXPECT_EQ(p.stationCodeStr, b->stationCodeStr);
        EXPECT_EQ(p.phaseHintStr, b->phaseHintStr);
        EXPECT_EQ(p.pickTime, b->pickTime);
        EXPECT_NEAR(p.residual, 0.0, 0.005) << p.stationCodeStr << " " << p.phaseHintStr;
        EXPECT_FLOAT_EQ(p.weight, 1.0f);
        ++b;
    }
    std::istringstream file(readFile("picks.obs"));
    std::string line;
    size_t lines = 0;
    while (std::getline(file, line)) ++lines;
    EXPECT_EQ(lines, picks.size());
}

// A late duplicate of ALPHA's P at the end or at the front: both picks get
// the values of whichever arrival comes first in the library's order.
TEST(OlmNLLLocate, DuplicatePicksShareTheFirstMatchingArrival)
{
    // The duplicate is one second late, so its own arrival's residual is near 1 s while the exact
    // pick's is near zero. The residual both picks share shows which arrival matched first: the
    // late one when it leads the list, the exact one otherwise.
    for (bool lateFirst : {false, true}) {
        SCOPED_TRACE(lateFirst ? "late duplicate first" : "late duplicate last");
        ScratchDir scratch;
        writeControl("");
        std::list<OlmNLL::NLLPick> picks = syntheticEvent();
        OlmNLL::NLLPick late = exactPick("ALPHA", "P");
        late.pickTime += 1.0;
        if (lateFirst)
            picks.push_front(late);
        else
            picks.push_back(late);
        OlmNLL::Sol sol = markedSol();

        ASSERT_TRUE(OlmNLL().locate("picks.obs", picks, sol));
        std::vector<const OlmNLL::NLLPick*> alphaP;
        for (const OlmNLL::NLLPick& p : picks)
            if (p.stationCodeStr == "ALPHA" && p.phaseHintStr == "P") alphaP.push_back(&p);
        ASSERT_EQ(alphaP.size(), 2u);
        EXPECT_EQ(alphaP[0]->residual, alphaP[1]->residual);
        EXPECT_EQ(alphaP[0]->weight, alphaP[1]->weight);
        if (lateFirst)
            EXPECT_GT(alphaP[0]->residual, 0.5f);
        else
            EXPECT_LT(std::fabs(alphaP[0]->residual), 0.5f);
    }
}

// Codes beyond 20 characters and phases beyond 31 are matched whole: two
// codes that differ only in their last character keep their own arrivals.
TEST(OlmNLLLocate, LongCodesAndPhasesAreMatchedWhole)
{
    // The two long codes share their first 20 characters. If codes were cut there, both picks
    // would share one arrival, and the 0.4 s shift would not open a gap above 0.2 s between their
    // residuals. The 40-character phase belongs to the same station and time as the first long
    // pick, so it must match that residual.
    ScratchDir scratch;
    writeControl("");
    const std::string longPhase = "P" + std::string(39, 'g');
    std::list<OlmNLL::NLLPick> picks = syntheticEvent();
    picks.push_back(exactPick("LONGSTATIONCODE_ABCDEFGHIJ_1", "P"));
    OlmNLL::NLLPick shifted = exactPick("LONGSTATIONCODE_ABCDEFGHIJ_2", "P");
    shifted.pickTime += 0.4;
    picks.push_back(shifted);
    OlmNLL::NLLPick longPhased = exactPick("LONGSTATIONCODE_ABCDEFGHIJ_1", "P");
    longPhased.phaseHintStr = longPhase;
    picks.push_back(longPhased);
    OlmNLL::Sol sol = markedSol();

    ASSERT_TRUE(OlmNLL().locate("picks.obs", picks, sol));
    // The last three picks pushed are read back from the end of the list.
    auto it = picks.rbegin();
    const OlmNLL::NLLPick& phased = *it++;
    const OlmNLL::NLLPick& second = *it++;
    const OlmNLL::NLLPick& first = *it;
    EXPECT_EQ(phased.phaseHintStr, longPhase);
    EXPECT_GT(second.residual - first.residual, 0.2f);
    EXPECT_NEAR(phased.residual, first.residual, 1e-6);
    EXPECT_FLOAT_EQ(phased.weight, 1.0f);
}

}  // namespace
