/*
 * Tests the Hypo71 location driver end to end. Picks are marked into the shared aevent trace
 * slots, and an input deck is written. A shell script installed as the external program is run
 * once per trial depth and once more for the final run. The driver then reads a fixed print file
 * back into the caller's Sol and the picks' residuals and weights, and writes a block to
 * hypo71.log. Each test builds a fresh session from station info lines in SetUp, and the driver's
 * stderr is captured so messages can be compared exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "hypo71.h"
#include "hypo71/utl_3d_dist.h"
#include "hypo71_support.h"
#include "querl/constants.h"
#include "querl/traveltime1d.h"
#include "test_support.h"

extern Constants constants;

namespace {

// Builds a pick whose defaults are a P phase, polarity U, weight 0 and no related P pick; S picks
// pass true for the last argument.
Hypo71::HypoPick pick(const std::string& code, double t, const std::string& phase = "P",
                      const std::string& polarity = "U", int weight = 0, bool related = false)
{
    Hypo71::HypoPick p;
    p.stationCodeStr = code;
    p.pickTime = t;
    p.phaseHintStr = phase;
    p.polarityStr = polarity;
    p.importedWeight = weight;
    p.hasRelatedPPick = related;
    return p;
}

// Drops everything up to and including the first blank line, which ends the log's time stamp
// header. It returns an empty string if there is no blank line.
std::string afterTimeStamp(const std::string& log)
{
    size_t end = log.find("\n\n");
    return end == std::string::npos ? std::string() : log.substr(end + 2);
}

class Hypo71Locate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Slots follow the order of the info lines: SYD 0, AB 1, XY 2, and DUP at both 3 and 4, so
        // two slots share one code.
        session.reset(new Hypo71Session(infoLine("SYD", "-33.6", "151.3", "50") + infoLine("AB", "-33.2", "151.0", "0") +
                                            infoLine("XY", "1", "2", "3") + infoLine("DUP", "0", "0", "0") +
                                            infoLine("DUP", "1", "1", "1"),
                                        2));
        // An ASSERT here ends the test before the body runs if the session failed to set up.
        ASSERT_TRUE(session->initialised);
    }

    // The external program that prints the fixed print file.
    void servePrintFixture() { installScript("touch started\ncp '" + dataFile("hypo71_print.prt") + "' hypo71.prt\n"); }

    // Captures file descriptor 2 for the whole call and stores it in stderrText, so tests can
    // compare the driver's messages exactly.
    bool locate(std::list<Hypo71::HypoPick>& picks, Hypo71::Sol& sol)
    {
        CaptureFd err(2);
        bool ok = Hypo71().locate(picks, sol);
        stderrText = err.release();
        return ok;
    }

    // Declared before session, so it is built first and destroyed last, after the session is gone.
    ScratchDir dir;
    std::unique_ptr<Hypo71Session> session;
    std::string stderrText;
};

// Each case lists the one slot that must be in use and what that slot must hold. Every other slot
// must stay unused.
TEST_F(Hypo71Locate, MarksPicksInTheirSlots)
{
    struct Case {
        const char* name;
        std::list<Hypo71::HypoPick> picks;
        int slot;
        int useS;
        double ptime, stime;
        const char* premark;
        const char* sremark;
    } cases[] = {
        {"two-character code", {pick("XY", 100.0)}, 2, 0, 100.0, -1.0, "IPU0", ""},
        {"P with polarity D and weight 3", {pick("SYD", 100.0, "P", "D", 3)}, 0, 0, 100.0, -1.0, "IPD3", ""},
        {"P and S of one station", {pick("SYD", 100.0), pick("SYD", 106.5, "S", "_", 2, true)}, 0, 1, 100.0, 106.5,
         "IPU0", "IS_2"},
        {"first of two slots with one code", {pick("DUP", 100.0, "P", "U", 1)}, 3, 0, 100.0, -1.0, "IPU1", ""},
        {"second pick of a phase overwrites", {pick("AB", 100.0), pick("AB", 102.0, "P", "D", 1)}, 1, 0, 102.0, -1.0,
         "IPD1", ""},
        {"long remark cut to nine", {pick("AB", 100.0, "PKIKP", "UP", 12345)}, 1, 0, 100.0, -1.0, "IPKIKPUP1", ""},
    };
    for (const Case& c : cases) {
        // aevent is shared by all cases, so both remark buffers are zeroed and all traces reset
        // before each case. Without this, an earlier case's marks would leak into the checks.
        for (int i = 0; i < aevent.no_traces; ++i) {
            memset(aevent.tr_array[i].pphase_code, 0, HYPO71_REMARK_SIZE);
            memset(aevent.tr_array[i].sphase_code, 0, HYPO71_REMARK_SIZE);
        }
        setAEventTracesNotUsed(&aevent);
        ASSERT_TRUE(setupTheAEventPicks(c.picks, &aevent)) << c.name;
        for (int i = 0; i < aevent.no_traces; ++i) {
            const Trace& tr = aevent.tr_array[i];
            if (i != c.slot) {
                EXPECT_EQ(tr.use_location, 0) << c.name << " slot " << i;
                continue;
            }
            EXPECT_EQ(tr.use_location, 1) << c.name;
            EXPECT_EQ(tr.use_spick, c.useS) << c.name;
            EXPECT_DOUBLE_EQ(tr.ppick_time, c.ptime) << c.name;
            EXPECT_DOUBLE_EQ(tr.spick_time, c.stime) << c.name;
            EXPECT_STREQ(tr.pphase_code, c.premark) << c.name;
            EXPECT_STREQ(tr.sphase_code, c.sremark) << c.name;
        }
    }
}

TEST_F(Hypo71Locate, LongPickCodeMatchesNoSlot)
{
    std::string longCode(400, 'S');
    // A code of 400 characters, a code with a suffix past a known station, and an empty code must
    // each match no slot.
    EXPECT_FALSE(setAEventTraceUsed(&aevent, pick(longCode, 1.0)));
    EXPECT_FALSE(setAEventTraceUsed(&aevent, pick("SYD_X", 1.0)));
    EXPECT_FALSE(setAEventTraceUsed(&aevent, pick("", 1.0)));
}

// An unknown station must stop the location before the external program starts or any deck file is
// written.
TEST_F(Hypo71Locate, UnknownStationStartsNoRun)
{
    servePrintFixture();
    // A stale print file is planted to show the driver deletes it even when no run follows.
    writeFile("hypo71.prt", "stale\n");
    std::list<Hypo71::HypoPick> picks = {pick("SYD", 100.0), pick("QQ", 101.0), pick("AB", 102.0)};
    Hypo71::Sol sol;
    EXPECT_FALSE(locate(picks, sol));
    EXPECT_EQ(stderrText, "cannot find station 'QQ' in AEvent struct\n"
                          "Hypo71::doLocation: problem when trying to compute event location\n\n");
    EXPECT_FALSE(fileExists("started"));
    EXPECT_FALSE(fileExists("hypo71.inp"));
    EXPECT_FALSE(fileExists("hypo71.prt"));
    // SYD, listed before QQ, is marked. AB, listed after it, is not, so marking stops at the first
    // unknown code.
    EXPECT_EQ(aevent.tr_array[0].use_location, 1);
    EXPECT_EQ(aevent.tr_array[1].use_location, 0);
    EXPECT_EQ(afterTimeStamp(readFile("hypo71.log")), "");
}

// The expected numbers come from the fixed print file, so this pins the parsing of its solution
// and residual lines.
TEST_F(Hypo71Locate, CopiesSolutionAndResidualsAndLogsTheEvent)
{
    servePrintFixture();
    std::list<Hypo71::HypoPick> picks = {pick("SYD", 100.0), pick("SYD", 101.5, "S", "_", 2, true),
                                         pick("AB", 103.25, "P", "U", 2)};
    Hypo71::Sol sol;
    // The caller's event number must come back unchanged; it is not taken from the print file.
    sol.event_no = 77;
    EXPECT_TRUE(locate(picks, sol));
    EXPECT_EQ(stderrText, "");

    const Solution& found = aevent.sol;
    EXPECT_DOUBLE_EQ(sol.orig_time, found.orig_time);
    EXPECT_FLOAT_EQ(sol.event_lat, -33.51f);
    EXPECT_FLOAT_EQ(sol.event_lon, 151.25f);
    EXPECT_FLOAT_EQ(sol.event_depth, -8.91f);
    EXPECT_FLOAT_EQ(sol.rms_residual, 0.25f);
    EXPECT_FLOAT_EQ(sol.gap, 123.0f);
    EXPECT_FLOAT_EQ(sol.lat_error, 1.2f);
    EXPECT_FLOAT_EQ(sol.lon_error, 2.35f);
    EXPECT_FLOAT_EQ(sol.depth_error, 4.5f);
    EXPECT_EQ(sol.num_of_p, 2);
    EXPECT_EQ(sol.num_of_s, 1);
    EXPECT_EQ(sol.event_no, 77);
    EXPECT_EQ(sol.best_solution, 0);
    EXPECT_STREQ(sol.hypo_prog, "");

    // Residual and weight pairs in the order of the pick list: SYD P, SYD S, AB P.
    std::vector<std::pair<float, float>> expected = {{-0.12f, 1.0f}, {0.34f, 0.5f}, {0.21f, 0.5f}};
    auto e = expected.begin();
    for (const Hypo71::HypoPick& p : picks) {
        EXPECT_FLOAT_EQ(p.residual, e->first) << p.phaseHintStr;
        EXPECT_FLOAT_EQ(p.weight, e->second) << p.phaseHintStr;
        ++e;
    }

    // The window size matches the first pick time minus the last: 100.00 - 103.25 = -3.25.
    EXPECT_EQ(afterTimeStamp(readFile("hypo71.log")), "Event at 15/03/2008 07:05:12.34\n"
                                                      "Location: -33.5100 151.2500  -8.91  0.250 123.0\n"
                                                      "Error:    1.20    2.35    4.50\n"
                                                      "station 'SYD' @ 100.00\n"
                                                      "station 'SYD' @ 101.50\n"
                                                      "station 'AB' @ 103.25\n"
                                                      "3 picks in window size of -3.25\n"
                                                      "***---***\n\n\n");
}

// With no picks the run still succeeds. The log block has no station lines and ends with the
// no-stations line after the error line.
TEST_F(Hypo71Locate, EmptyPickListSucceedsAndLogsNoStations)
{
    servePrintFixture();
    std::list<Hypo71::HypoPick> picks;
    Hypo71::Sol sol;
    EXPECT_TRUE(locate(picks, sol));
    EXPECT_FLOAT_EQ(sol.event_lat, -33.51f);
    std::string block = afterTimeStamp(readFile("hypo71.log"));
    EXPECT_EQ(block.substr(block.find("Error:")), "Error:    1.20    2.35    4.50\n*** no stations found! ***\n\n");
}

// The print file has no S remark for AB, so copying the residuals back fails even though the
// solution itself is copied.
TEST_F(Hypo71Locate, SPickWithoutPrintedSRemarkFailsTheCopyBack)
{
    servePrintFixture();
    std::list<Hypo71::HypoPick> picks = {pick("AB", 100.0), pick("AB", 105.0, "S", "_", 0, true),
                                         pick("SYD", 101.0)};
    Hypo71::Sol sol;
    EXPECT_FALSE(locate(picks, sol));
    EXPECT_EQ(stderrText, "[Hypo71]lookupAEventTraceResidual: 'scomp' member of Trace is NULL\n"
                          "[Hypo71]lookupAEventResiduals: cannot find trace record for 'AB__'\n");
    EXPECT_FLOAT_EQ(sol.event_lat, -33.51f);
    // AB's P pick gets its residual. SYD, which the print file does list, keeps -9999, so the
    // copy-back stops at the first pick it cannot match.
    EXPECT_FLOAT_EQ(picks.front().residual, 0.21f);
    EXPECT_FLOAT_EQ(picks.back().residual, -9999.0f);
}

TEST_F(Hypo71Locate, RunWithoutSolutionKeepsThePreviousOne)
{
    std::list<Hypo71::HypoPick> picks = {pick("SYD", 100.0)};
    Hypo71::Sol sol;

    // A program that writes no print file. One "Could not locate" message is printed for each of
    // the three runs, and the caller's zeroed Sol stays as it was.
    installScript("exit 0\n");
    EXPECT_FALSE(locate(picks, sol));
    EXPECT_EQ(stderrText, "Could not locate this event.\nCould not locate this event.\nCould not locate this event.\n"
                          "[Hypo71]lookupAEventTraceResidual: 'pcomp' member of Trace is NULL\n"
                          "[Hypo71]lookupAEventResiduals: cannot find trace record for 'SYD_'\n");
    EXPECT_EQ(sol.orig_time, 0.0);
    EXPECT_FLOAT_EQ(sol.event_lat, 0.0f);

    servePrintFixture();
    EXPECT_TRUE(locate(picks, sol));

    // The print file of the last location is deleted before the next one.
    installScript("exit 0\n");
    Hypo71::Sol again;
    // The failed run still fills the new Sol with the last stored solution, and has_solution stays
    // 1; the log repeats that solution's Location line.
    EXPECT_FALSE(locate(picks, again));
    EXPECT_FLOAT_EQ(again.event_lat, -33.51f);
    EXPECT_DOUBLE_EQ(again.orig_time, sol.orig_time);
    EXPECT_EQ(aevent.has_solution, 1);
    std::string log = readFile("hypo71.log");
    EXPECT_EQ(log.substr(log.rfind("Location:"), 48), "Location: -33.5100 151.2500  -8.91  0.250 123.0\n");
}

// Only the second trial prints; the final run at its depth prints nothing
// and must not take that trial's print file for its own.
TEST_F(Hypo71Locate, FinalRunThatPrintsNothingFailsTheLocation)
{
    // The run count is kept in the file "runs" between runs, starting from 0 when the file is
    // missing; only run 2 copies the print file.
    installScript("n=$(cat runs 2>/dev/null || echo 0)\nn=$((n+1))\necho $n > runs\n"
                  "if [ $n -eq 2 ]; then cp '" + dataFile("hypo71_print.prt") + "' hypo71.prt; fi\n");
    std::list<Hypo71::HypoPick> picks = {pick("SYD", 100.0), pick("AB", 103.25)};
    Hypo71::Sol sol;
    EXPECT_FALSE(locate(picks, sol));
    EXPECT_EQ(readFile("runs"), "3\n");
    EXPECT_EQ(stderrText, "Could not locate this event.\nCould not locate this event.\n"
                          "[Hypo71]lookupAEventTraceResidual: 'pcomp' member of Trace is NULL\n"
                          "[Hypo71]lookupAEventResiduals: cannot find trace record for 'SYD_'\n");
    // The print file left by the second trial does not count as a solution of the final run, so
    // the event has no solution and residuals stay -9999.
    EXPECT_EQ(aevent.has_solution, 0);
    EXPECT_FLOAT_EQ(sol.event_lat, 0.0f);
    EXPECT_FLOAT_EQ(picks.front().residual, -9999.0f);
}

// The deck needs a calendar date of every pick; a time without one stops the
// location before the program runs.
TEST_F(Hypo71Locate, PickTimeOutsideTheCalendarStartsNoRun)
{
    struct Case {
        double time;
        const char* message;
    } cases[] = {
        {std::nan(""), "pick time nan of station 'AB' is outside the years 1 to 9999\n"},
        {HUGE_VAL, "pick time inf of station 'AB' is outside the years 1 to 9999\n"},
        {-HUGE_VAL, "pick time -inf of station 'AB' is outside the years 1 to 9999\n"},
        {1e19, "pick time 1e+19 of station 'AB' is outside the years 1 to 9999\n"},
        {-9e99, "pick time -9e+99 of station 'AB' is outside the years 1 to 9999\n"},
        {253402300800.0, "pick time 2.53402e+11 of station 'AB' is outside the years 1 to 9999\n"},
        {-62135596801.0, "pick time -6.21356e+10 of station 'AB' is outside the years 1 to 9999\n"},
        {253402300799.0, ""},
    };
    servePrintFixture();
    for (const Case& c : cases) {
        // Removed before every case so that "started" shows whether this case, not an earlier one,
        // ran the program.
        unlink("started");
        std::list<Hypo71::HypoPick> picks = {pick("SYD", 100.0), pick("AB", c.time)};
        Hypo71::Sol sol;
        // An empty expected message marks the one case that must be accepted and run.
        bool accepted = *c.message == '\0';
        EXPECT_EQ(locate(picks, sol), accepted) << c.time;
        EXPECT_EQ(stderrText, accepted ? std::string()
                                       : std::string(c.message) +
                                             "Hypo71::doLocation: problem when trying to compute event location\n\n")
            << c.time;
        EXPECT_EQ(fileExists("started"), accepted) << c.time;
    }
}

TEST_F(Hypo71Locate, NoOpenLogFailsTheLocation)
{
    servePrintFixture();
    // Set up anew, with no log handed over.
    Hypo71::clean();
    ASSERT_TRUE(Hypo71::initialise(stderr));
    std::list<Hypo71::HypoPick> picks = {pick("SYD", 100.0)};
    Hypo71::Sol sol;
    sol.event_lat = 12.5f;
    EXPECT_FALSE(locate(picks, sol));
    EXPECT_EQ(stderrText,
              "unable to log the event\nHypo71::doLocation: problem when trying to compute event location\n\n");
    EXPECT_FLOAT_EQ(sol.event_lat, 12.5f);
    EXPECT_FLOAT_EQ(picks.front().residual, -9999.0f);
}

// The driver ignores SIGXFSZ for its own writes; the external program gets
// it at its default, as from a shell, and the driver has it ignored again
// once the location is done.
TEST_F(Hypo71Locate, ProgramRunsWithTheFileSizeSignalAtItsDefault)
{
    // Each run appends the SigIgn line of the shell's own status, a hex mask of the signals it
    // ignores.
    installScript("grep '^SigIgn:' /proc/$$/status >> ignored\ncp '" + dataFile("hypo71_print.prt") +
                  "' hypo71.prt\n");
    // SIGXFSZ is set to ignored before the call, so a program that inherited it unchanged would
    // show the bit set.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    std::list<Hypo71::HypoPick> picks = {pick("SYD", 100.0)};
    Hypo71::Sol sol;
    const bool located = locate(picks, sol);
    struct sigaction after = {};
    // Restoring the saved action returns the one in force after locate, which must be ignored
    // again.
    sigaction(SIGXFSZ, &before, &after);
    EXPECT_TRUE(located) << stderrText;
    EXPECT_EQ(after.sa_handler, SIG_IGN);

    // One line per run: the trial depths and the final one.
    std::istringstream lines(readFile("ignored"));
    int runs = 0;
    for (std::string line; std::getline(lines, line); ++runs) {
        // rfind with position 0 is a prefix test; the hex mask starts after the 7 characters of
        // "SigIgn:".
        ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
        const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
        // Signal n is bit n-1 of the mask, and it must be clear in every run.
        EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
    }
    EXPECT_EQ(runs, 3);
}

TEST_F(Hypo71Locate, TimeStringOfTheLog)
{
    // The log time format is day/month/year and hours:minutes:seconds with two decimals, in UTC;
    // 86399.5 is the last half second of the first day.
    EXPECT_STREQ(makeTimeStr(0.0), "01/01/1970 00:00:00.00");
    EXPECT_STREQ(makeTimeStr(1205590032.34), "15/03/2008 14:07:12.34");
    EXPECT_STREQ(makeTimeStr(86399.5), "01/01/1970 23:59:59.50");
}

#ifdef HYPO71PC_BINARY

// Seconds since the epoch for a UTC calendar time; timegm takes whole seconds, and the fraction is
// added afterwards.
double epoch(int yr, int mo, int day, int hr, int mn, double sec)
{
    struct tm t = {};
    t.tm_year = yr - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = day;
    t.tm_hour = hr;
    t.tm_min = mn;
    return static_cast<double>(timegm(&t)) + sec;
}

// The stand-in takes S times as P times times 1.73 in the deck's layers.
TEST(Hypo71StandIn, RecoversASyntheticEpicentre)
{
    ScratchDir dir;
    Constants saved = constants;
    // The trial depths start at 2 with a step of 3, so 2, 5 and 8 include the synthetic depth of 8
    // exactly. The driver must report -8.
    constants.depthStart = 2.0f;
    constants.depthStep = 3.0f;
    constants.maxDepthTry = 6;
    writeDeckHeaders();
    // The real program is copied into the scratch directory under the name the driver runs.
    writeFile("hypo71pc", readFile(HYPO71PC_BINARY));
    chmod("hypo71pc", 0755);

    struct Sta {
        const char* code;
        double lat, lon;
        bool withS;
    } stations[] = {{"S01", 40.35, -120.05, true}, {"S02", 40.20, -119.55, false}, {"S03", 39.95, -119.45, true},
                    {"S04", 39.65, -119.70, false}, {"S05", 39.70, -120.30, true}, {"S06", 40.05, -120.50, false},
                    {"S07", 40.40, -120.45, false}, {"S8", 40.00, -119.95, false}};
    std::string info;
    for (const Sta& s : stations) info += infoLine(s.code, std::to_string(s.lat), std::to_string(s.lon), "100");
    writeFile("info.dat", info);
    ASSERT_TRUE(Hypo71::initialise(stderr));
    std::ofstream log("hypo71.log");
    Hypo71::useLog(log, "hypo71.log");

    const double lat = 40.06, lon = -119.92, depth = 8.0;
    const double origin = epoch(2008, 3, 15, 14, 7, 3.25);
    // A layered velocity model used only to make synthetic pick times from each station's
    // ellipsoidal epicentral distance.
    double v[] = {5.5, 5.5, 6.5};
    double top[] = {0.0, 0.0, 15.0};
    std::list<Hypo71::HypoPick> picks;
    for (const Sta& s : stations) {
        double hdis, edis, az, baz, t, ain;
        utl_3d_dist(lat, lon, 0.0, s.lat, s.lon, 0.0, &hdis, &edis, &az, &baz, 0);
        TravelTime1D(edis, depth, 2, v, top, t, ain);
        picks.push_back(pick(s.code, origin + t));
        // Only S01, S03 and S05 get S picks, which gives the 8 P and 3 S counts expected below.
        if (s.withS) picks.push_back(pick(s.code, origin + 1.73 * t, "S", "_", 0, true));
    }

    Hypo71::Sol sol;
    CaptureFd err(2);
    bool ok = Hypo71().locate(picks, sol);
    std::string errText = err.release();
    EXPECT_TRUE(ok) << errText;
    EXPECT_NEAR(sol.event_lat, lat, 0.02);
    EXPECT_NEAR(sol.event_lon, lon, 0.02);
    EXPECT_FLOAT_EQ(sol.event_depth, -8.0f);
    EXPECT_NEAR(sol.orig_time, origin, 0.1);
    EXPECT_LT(sol.rms_residual, 0.05f);
    EXPECT_EQ(sol.num_of_p, 8);
    EXPECT_EQ(sol.num_of_s, 3);
    EXPECT_GT(sol.gap, 0.0f);
    EXPECT_LT(sol.gap, 180.0f);
    for (const Hypo71::HypoPick& p : picks) {
        EXPECT_LT(std::fabs(p.residual), 0.05f) << p.stationCodeStr << " " << p.phaseHintStr;
        EXPECT_FLOAT_EQ(p.weight, 1.0f) << p.stationCodeStr;
    }
    // The program reads the names of its three files from this file, in this order.
    EXPECT_EQ(readFile("hypo71_input"), "hypo71.inp\nhypo71.prt\nhypo71.pun\n");
    EXPECT_TRUE(fileExists("hypo71_output"));

    // Output from cleaning up is swallowed so it does not appear in the test log.
    CaptureFd quiet(2);
    Hypo71::clean();
    constants = saved;
}

#endif

}
