/*
 * Tests the Hypo71 deck writer and print-file reader behind do_hypo71_location and the depth
 * search of do_best_location. Each test writes the deck headers into a scratch directory and
 * installs a shell script that stands in for the location program and serves a print file the test
 * prepared. A run writes hypo71.inp from the headers and the event table, lists the file names in
 * hypo71_input, runs the script and, on a final run, fills the event's solution and per-slot phase
 * results from hypo71.prt. The fixture saves and restores the global constants, since the depth
 * tests change them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "hypo71/hypo71_deck.h"
#include "hypo71/utl_3d_dist.h"
#include "hypo71/utl_time.h"
#include "hypo71_support.h"
#include "querl/constants.h"
#include "test_support.h"

extern Constants constants;

namespace {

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

// A last line without a newline is still returned.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A print file whose summary line carries the given rms text in columns 64-68.
std::string printWithRms(const std::string& rms)
{
    // resize puts the rms text at index 63, 1-based column 64, so " 0.20" fills columns 64 to 68.
    std::string summary = " 080315 1407 12.34 33-30.00 151-15.00  10.00";
    summary.resize(63, ' ');
    summary += rms + "\n";
    return " ONE\n TWO\n THREE\n  DATE    ORIGIN    LAT N    LONG E    DEPTH\n" + summary + "\n HEAD\n";
}

void markP(Trace& tr, double t, const char* remark)
{
    tr.use_location = 1;
    tr.ppick_time = t;
    // snprintf cuts a remark longer than the field.
    snprintf(tr.pphase_code, sizeof tr.pphase_code, "%s", remark);
}

void markS(Trace& tr, double t, const char* remark)
{
    tr.use_spick = 1;
    tr.spick_time = t;
    snprintf(tr.sphase_code, sizeof tr.sphase_code, "%s", remark);
}

class Hypo71Deck : public ::testing::Test {
protected:
    // dir is a member, so it exists from before SetUp until after TearDown.
    void SetUp() override
    {
        saved = constants;
        writeDeckHeaders();
        // The program prints what the test left in served.prt, or nothing.
        installScript("if [ -f served.prt ]; then cp served.prt hypo71.prt; fi\n");
    }
    void TearDown() override { constants = saved; }

    float run(AEvent* aev, float depth, int final)
    {
        // Only what the call writes to stderr is kept, for tests to compare.
        CaptureFd err(2);
        float rms = do_hypo71_location(aev, depth, final);
        stderrText = err.release();
        return rms;
    }

    ScratchDir dir;
    Constants saved;
    std::string stderrText;
};

TEST_F(Hypo71Deck, WritesTheWholeDeck)
{
    Table table(3);
    // -33.5 is written as 33 degrees 30.00 minutes S and 151.25 as 151 degrees 15.00 minutes E;
    // elevations lose their fraction toward zero, 1234.9 to 1234 and -5.7 to -5.
    table.station(0, "SYD_", -33.5f, 151.25f, 1234.9f);
    table.station(1, "AB__", 40.0f, -120.0f, -5.7f);
    table.station(2, "IDLE", 1.0f, 2.0f, 3.0f);
    double p = epoch(2008, 3, 15, 14, 7, 12.34);
    markP(table.slot(0), p, "IPU0");
    markS(table.slot(0), p + 6.5, "IS_2");
    markP(table.slot(1), epoch(1999, 12, 31, 23, 59, 1.5), "IPD3");

    // The default script finds no served.prt, so the run prints the failure message and returns
    // -1.
    EXPECT_FLOAT_EQ(run(&table.aev, 9.96f, 0), -1.0f);
    EXPECT_EQ(stderrText, "Could not locate this event.\n");
    // IDLE gets a station record but no phase record, since neither of its picks is marked; SYD_'s
    // S is written as seconds within the P's minute, 12.34 + 6.5 = 18.84.
    EXPECT_EQ(readFile("hypo71.inp"),
              "HEAD                     HYPO71PC FOR AUTO KRELM\n"
              "RESET CARD\n"
              "\n"
              "  SYD_3330.00S15115.00E1234 00.00\n"
              "  AB__4000.00N12000.00W  -5 00.00\n"
              "  IDLE0100.00N00200.00E   3 00.00\n"
              "\n"
              "5.5 0.0\n"
              "6.5 15.0\n"
              "\n"
              "  10    50.   200.  1.73\n"
              "SYD_IPU0 080315140712.34       18.84IS_2\n"
              "AB__IPD3 9912312359 1.50\n"
              "                 1\n");
    // The same three names reach the script's standard input, as RunThatPrintsNothingHasNoSolution
    // shows.
    EXPECT_EQ(readFile("hypo71_input"), "hypo71.inp\nhypo71.prt\nhypo71.pun\n");
}

TEST_F(Hypo71Deck, StationRecords)
{
    struct Case {
        const char* code;
        float lat, lon, elev;
        const char* record;
    } cases[] = {
        {"SYD_", -33.5f, 151.25f, 1234.9f, "  SYD_3330.00S15115.00E1234 00.00"},
        {"AB__", 40.0f, -120.0f, -5.7f, "  AB__4000.00N12000.00W  -5 00.00"},
        {"NEAR", 10.99999f, -0.5f, 0.0f, "  NEAR1060.00N00030.00W   0 00.00"},
        {"LONGER", 0.25f, 0.0f, 99999.0f, "  LONGER0015.00N00000.00E99999 00.00"},
    };
    for (const Case& c : cases) {
        Table table(1);
        table.station(0, c.code, c.lat, c.lon, c.elev);
        run(&table.aev, 10.0f, 0);
        EXPECT_EQ(lines(readFile("hypo71.inp"))[3], c.record) << c.code;
    }

    // Numbers beyond int are held at its limit rather than overflowing.
    Table table(1);
    table.station(0, "HUGE", 1e30f, -1e30f, -1e30f);
    run(&table.aev, 10.0f, 0);
    std::string record = lines(readFile("hypo71.inp"))[3];
    // Latitude and longitude overflow to INT_MAX and INT_MIN, and the elevation to INT_MIN.
    EXPECT_EQ(record.substr(0, 16), "  HUGE2147483647");
    EXPECT_EQ(record.substr(record.size() - 18), "W-2147483648 00.00");
}

TEST_F(Hypo71Deck, PhaseRecords)
{
    double p = epoch(2008, 3, 15, 14, 7, 12.34);
    struct Case {
        const char* name;
        const char* code;
        double ptime;
        double stime;
        int useS;
        const char* record;
    } cases[] = {
        {"P and S", "SYD_", p, p + 6.5, 1, "SYD_IPU0 080315140712.34       18.84IS_2"},
        {"S 990 s later", "SYD_", p, p + 990.0, 1, "SYD_IPU0 080315140712.34"},
        {"S before the minute", "SYD_", p, p - 13.0, 1, "SYD_IPU0 080315140712.34"},
        {"S time not flagged", "SYD_", p, p + 6.5, 0, "SYD_IPU0 080315140712.34"},
        {"P in 1999", "SYD_", epoch(1999, 1, 2, 3, 4, 5.25), -1.0, 0, "SYD_IPU0 9901020304 5.25"},
        {"long code shifts the record", "LONGER", p, -1.0, 0, "LONGERIPU0 080315140712.34"},
    };
    for (const Case& c : cases) {
        Table table(1);
        Trace& tr = table.station(0, c.code, 1.0f, 1.0f, 0.0f);
        markP(tr, c.ptime, "IPU0");
        markS(tr, c.stime, "IS_2");
        tr.use_spick = c.useS;
        run(&table.aev, 10.0f, 0);
        // An S 990 s or -13 s from the P gives 1002.34 or -0.66 s within the minute, and then the
        // record carries no S part; so does an S without use_spick.
        EXPECT_EQ(lines(readFile("hypo71.inp"))[9], c.record) << c.name;
    }
}

TEST_F(Hypo71Deck, SlotWithoutPPickGetsNoPhaseRecord)
{
    Table table(2);
    markS(table.station(0, "SONE", 1.0f, 1.0f, 0.0f), epoch(2008, 3, 15, 14, 7, 20.0), "IS_0");
    table.slot(0).use_location = 1;
    markP(table.station(1, "BOTH", 1.0f, 1.0f, 0.0f), epoch(2008, 3, 15, 14, 7, 12.34), "IPU0");
    run(&table.aev, 10.0f, 0);
    std::vector<std::string> deck = lines(readFile("hypo71.inp"));
    // Slot 0 has use_location but no P pick, so the deck holds only BOTH's phase record before the
    // closing line.
    ASSERT_EQ(deck.size(), 12u);
    EXPECT_EQ(deck[10], "BOTHIPU0 080315140712.34");
    EXPECT_EQ(deck[11], "                 1");
}

// Short lines are widened to take the depth; a last line without its newline
// is copied as it stands and runs into the next header.
TEST_F(Hypo71Deck, TrialDepthInControlColumns)
{
    writeFile("control.hdr", "X10.    50.\nA\n\nLAST");
    struct Case {
        float depth;
        const char* cols;
    } cases[] = {{10.0f, " 10"}, {9.96f, " 10"}, {7.5f, "  7"}, {120.0f, "120"}, {1000.0f, "100"}, {-2.5f, " -2"}};
    Table table(0);
    for (const Case& c : cases) {
        run(&table.aev, c.depth, 0);
        std::string d = c.cols;
        // The rounded depth takes control columns 2 to 4: 9.96 gives " 10", 7.5 gives "  7", 1000
        // keeps only "100", and the empty line becomes a space and the depth.
        EXPECT_EQ(readFile("hypo71.inp"), "HEAD                     HYPO71PC FOR AUTO KRELM\nRESET CARD\n\n\n5.5 0.0\n"
                                          "6.5 15.0\n\nX" + d + "    50.\nA" + d + "\n " + d + "\nL" + d +
                                              "                 1\n")
            << c.depth;
    }
}

// Header files written with CRLF line ends give the deck of their LF twins,
// the control lines' depth columns included.
TEST_F(Hypo71Deck, CrlfHeadersGiveTheSameDeck)
{
    writeFile("control.hdr", "X10.    50.\nA\n\nLAST\n");
    Table table(1);
    table.station(0, "SYD_", -33.5f, 151.25f, 1234.9f);
    markP(table.slot(0), epoch(2008, 3, 15, 14, 7, 12.34), "IPU0");
    run(&table.aev, 7.5f, 0);
    const std::string lfDeck = readFile("hypo71.inp");
    for (const char* name : {"reset.hdr", "velmod.hdr", "control.hdr", "instruction.hdr"}) {
        std::string crlf;
        // Every header is rewritten with CRLF, and the deck must match the LF deck byte for byte.
        for (char c : readFile(name)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        writeFile(name, crlf);
    }
    run(&table.aev, 7.5f, 0);
    EXPECT_EQ(readFile("hypo71.inp"), lfDeck);
}

// A control line longer than 255 characters is handled as two lines.
TEST_F(Hypo71Deck, LongControlLineTakesTheDepthInEachPiece)
{
    writeFile("control.hdr", std::string(300, 'c') + "\n");
    Table table(0);
    run(&table.aev, 20.0f, 0);
    // 300 characters split into a piece of 255 and one of 45; each keeps its first character, then
    // the depth in columns 2 to 4, so 1 + 3 + 251 and 1 + 3 + 41; no newline comes between them.
    std::string expected = "c 20" + std::string(251, 'c') + "c 20" + std::string(41, 'c') + "\n";
    EXPECT_EQ(lines(readFile("hypo71.inp"))[7] + "\n", expected);
}

TEST_F(Hypo71Deck, ReadsTheFinalPrintFile)
{
    Table table(6);
    table.station(0, "SYD_", -33.6f, 151.3f, 50.0f).use_location = 1;
    table.station(1, "ABC", -33.4f, 151.1f, 0.0f).use_location = 1;
    table.station(2, "ZZZZ", -33.4f, 151.1f, 0.0f);
    table.station(3, "AB__", -33.2f, 151.0f, 0.0f).use_location = 1;
    table.station(4, "EXTR", -33.0f, 151.0f, 0.0f).use_location = 1;
    table.station(5, "SYD_", -30.0f, 150.0f, 0.0f).use_location = 1;
    // The page mark ends the station list, so the EXTR line after it fills nothing.
    writeFile("served.prt", readFile(dataFile("hypo71_print.prt")) + "1\n EXTR              IPU0\n");

    // A final run returns the summary rms and fills the solution.
    EXPECT_FLOAT_EQ(run(&table.aev, 10.0f, 1), 0.25f);
    EXPECT_EQ(stderrText, "");

    const Solution& sol = table.aev.sol;
    EXPECT_EQ(table.aev.has_solution, 1);
    EXPECT_EQ(sol.best_solution, 1);
    TIME t = {2008, 3, 15, 7, 5, 12.34f, 0};
    // The origin time from base_diff equals the UTC epoch of 2008-03-15 07:05:12.34; the depth
    // comes out negative.
    EXPECT_DOUBLE_EQ(sol.orig_time, base_diff(t));
    EXPECT_NEAR(sol.orig_time, epoch(2008, 3, 15, 7, 5, 12.34), 1e-5);
    EXPECT_FLOAT_EQ(sol.event_lat, -33.51f);
    EXPECT_FLOAT_EQ(sol.event_lon, 151.25f);
    EXPECT_FLOAT_EQ(sol.event_depth, -8.91f);
    EXPECT_FLOAT_EQ(sol.gap, 123.0f);
    EXPECT_FLOAT_EQ(sol.rms_residual, 0.25f);
    EXPECT_FLOAT_EQ(sol.lat_error, 1.2f);
    EXPECT_FLOAT_EQ(sol.lon_error, 2.35f);
    EXPECT_FLOAT_EQ(sol.depth_error, 4.5f);
    EXPECT_STREQ(sol.hypo_prog, "HYPO71-AUTO");
    EXPECT_STREQ(sol.vel_model, "velmod.dat");
    EXPECT_EQ(sol.num_of_p, 3);
    EXPECT_EQ(sol.num_of_s, 1);

    const Compu_phase* p = table.slot(0).pcomp;
    const Compu_phase* s = table.slot(0).scomp;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(p->phase_name, "IPU0");
    EXPECT_FLOAT_EQ(p->residual, -0.12f);
    EXPECT_FLOAT_EQ(p->used_weight, 1.0f);
    EXPECT_FLOAT_EQ(p->used_delay, 0.1f);
    EXPECT_FLOAT_EQ(p->incident, 97.0f);
    EXPECT_STREQ(s->phase_name, "IS_2");
    EXPECT_FLOAT_EQ(s->residual, 0.34f);
    EXPECT_FLOAT_EQ(s->used_weight, 0.5f);
    EXPECT_FLOAT_EQ(s->incident, 97.0f);

    double hdis, edis, az, baz;
    utl_3d_dist(-33.51f, 151.25f, -8.91f, -33.6f, 151.3f, 0.0f, &hdis, &edis, &az, &baz, 0);
    EXPECT_FLOAT_EQ(p->epi_distance, static_cast<float>(edis));
    // The 50 m elevation counts as 0.05 km over the 8.91 km depth.
    EXPECT_FLOAT_EQ(p->hypo_distance, static_cast<float>(std::hypot(edis, 8.96)));
    EXPECT_FLOAT_EQ(p->azimuth, static_cast<float>(az));
    EXPECT_FLOAT_EQ(p->backazimuth, static_cast<float>(baz));
    EXPECT_FLOAT_EQ(s->epi_distance, static_cast<float>(edis));

    ASSERT_NE(table.slot(1).pcomp, nullptr);
    EXPECT_STREQ(table.slot(1).pcomp->phase_name, "IPD1");
    EXPECT_FLOAT_EQ(table.slot(1).pcomp->used_weight, 0.75f);
    EXPECT_EQ(table.slot(1).scomp, nullptr);
    // ZZZZ lacks use_location and gets no result; slot 5 shares SYD_ with slot 0, and only slot 0
    // is filled.
    EXPECT_EQ(table.slot(2).pcomp, nullptr);
    ASSERT_NE(table.slot(3).pcomp, nullptr);
    EXPECT_STREQ(table.slot(3).pcomp->phase_name, "IP2");
    EXPECT_FLOAT_EQ(table.slot(3).pcomp->residual, 0.21f);
    EXPECT_EQ(table.slot(3).scomp, nullptr);
    EXPECT_EQ(table.slot(4).pcomp, nullptr);
    EXPECT_EQ(table.slot(5).pcomp, nullptr);
}

TEST_F(Hypo71Deck, StationListEnds)
{
    const std::string extra = " EXTR              IPU0                                      0.50";
    struct Case {
        const char* name;
        std::string tail;
        bool extraRead;
    } cases[] = {
        {"page mark in column 1", "1\n" + extra + "\n", false},
        {"equals sign in column 2", " ========\n" + extra + "\n", false},
        {"empty line", "\n" + extra + "\n", false},
        {"station line at the end of the file", extra + "\n", true},
        {"last line without a newline", extra, false},
    };
    for (const Case& c : cases) {
        Table table(1);
        table.station(0, "EXTR", 0.0f, 0.0f, 0.0f).use_location = 1;
        writeFile("served.prt", readFile(dataFile("hypo71_print.prt")) + c.tail);
        run(&table.aev, 10.0f, 1);
        // Only a station line ending in a newline at the end of the file is read; a page mark, an
        // equals sign in column 2 or an empty line ends the list before it.
        EXPECT_EQ(table.aev.sol.num_of_p, c.extraRead ? 1 : 0) << c.name;
        EXPECT_EQ(table.slot(0).pcomp != nullptr, c.extraRead) << c.name;
    }
}

// A second line of one slot without an S remark keeps the first line's S result.
TEST_F(Hypo71Deck, LaterLineWithoutSRemarkKeepsTheSResult)
{
    Table table(1);
    table.station(0, "SYD_", -33.6f, 151.3f, 0.0f).use_location = 1;
    writeFile("served.prt", readFile(dataFile("hypo71_print.prt")) +
                                " SYD_            88 IPD1                         0.00  0.07  0.75\n");
    EXPECT_FLOAT_EQ(run(&table.aev, 10.0f, 1), 0.25f);
    // Both SYD_ lines count as P readings; the second replaces the P result and, with no S remark,
    // keeps the first line's S.
    EXPECT_EQ(table.aev.sol.num_of_p, 2);
    EXPECT_EQ(table.aev.sol.num_of_s, 1);
    ASSERT_NE(table.slot(0).pcomp, nullptr);
    EXPECT_STREQ(table.slot(0).pcomp->phase_name, "IPD1");
    EXPECT_FLOAT_EQ(table.slot(0).pcomp->residual, 0.07f);
    ASSERT_NE(table.slot(0).scomp, nullptr);
    EXPECT_STREQ(table.slot(0).scomp->phase_name, "IS_2");
    EXPECT_FLOAT_EQ(table.slot(0).scomp->residual, 0.34f);
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Only the first match is replaced, and text without one comes back unchanged.
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Any bytes, NUL included, are read safely; a summary number that single
// precision cannot hold is no solution, and so is, for the final run, an
// origin time beyond the years 1 to 9999.
TEST_F(Hypo71Deck, PrintFileOfAnyContent)
{
    const std::string fixture = readFile(dataFile("hypo71_print.prt"));
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string content;
        float trialRms;
        float finalRms;
        int numP;
    } cases[] = {
        {"NUL line before the header", nul + "\n" + fixture, 0.25f, 0.25f, 1},
        {"NUL in the header", replaced(fixture, "  DATE", nul + " DATE"), -1.0f, -1.0f, 0},
        {"NUL lines closing the station list", fixture + nul + "\n" + nul, 0.25f, 0.25f, 1},
        {"station line starting with NUL", replaced(fixture, " SYD_  12.3", nul + "SYD_  12.3"), 0.25f, 0.25f, 1},
        {"NUL inside a station code", replaced(fixture, " SYD_  12.3", " SY" + nul + "_  12.3"), 0.25f, 0.25f, 0},
        {"seconds -inf", replaced(fixture, "12.34", " -inf"), -1.0f, -1.0f, 0},
        {"seconds 9e99", replaced(fixture, "12.34", " 9e99"), -1.0f, -1.0f, 0},
        {"seconds nan", replaced(fixture, "12.34", "  nan"), -1.0f, -1.0f, 0},
        {"seconds beyond the calendar", replaced(fixture, "12.34", " 9e37"), 0.25f, -1.0f, 0},
        {"latitude minutes inf", replaced(fixture, "30.60", "  inf"), -1.0f, -1.0f, 0},
        {"rms nan", replaced(fixture, "0.25\n", " nan\n"), -1.0f, -1.0f, 0},
        {"depth error 9e99", replaced(fixture, "4.50", "9e99"), -1.0f, -1.0f, 0},
    };
    for (const Case& c : cases) {
        // Proves each replacement took effect.
        ASSERT_NE(c.content, fixture) << c.name;
        writeFile("served.prt", c.content);
        Table trial(1);
        trial.station(0, "SYD_", 0.0f, 0.0f, 0.0f).use_location = 1;
        // A trial run reads only the rms, so an origin time beyond the calendar still yields 0.25
        // there and fails only the final run.
        EXPECT_FLOAT_EQ(run(&trial.aev, 10.0f, 0), c.trialRms) << c.name;

        Table table(1);
        table.station(0, "SYD_", 0.0f, 0.0f, 0.0f).use_location = 1;
        EXPECT_FLOAT_EQ(run(&table.aev, 10.0f, 1), c.finalRms) << c.name;
        EXPECT_EQ(stderrText, "") << c.name;
        EXPECT_EQ(table.aev.has_solution, c.finalRms < 0.0f ? 0 : 1) << c.name;
        EXPECT_EQ(table.aev.sol.num_of_p, c.numP) << c.name;
        EXPECT_EQ(table.slot(0).pcomp != nullptr, c.numP > 0) << c.name;
        // Even a rejected summary leaves a finite origin time.
        EXPECT_TRUE(std::isfinite(table.aev.sol.orig_time)) << c.name;
    }
}

TEST_F(Hypo71Deck, TrialRunKeepsOnlyTheRms)
{
    Table table(1);
    table.station(0, "SYD_", 0.0f, 0.0f, 0.0f).use_location = 1;
    writeFile("served.prt", readFile(dataFile("hypo71_print.prt")));
    // A trial run returns the rms but leaves the solution, the flags and the phase results
    // untouched.
    EXPECT_FLOAT_EQ(run(&table.aev, 10.0f, 0), 0.25f);
    EXPECT_EQ(table.aev.has_solution, 0);
    EXPECT_EQ(table.aev.sol.best_solution, 0);
    EXPECT_FLOAT_EQ(table.aev.sol.event_lat, 0.0f);
    EXPECT_EQ(table.slot(0).pcomp, nullptr);
}

TEST_F(Hypo71Deck, PrintFilesWithoutSolution)
{
    std::string header = "  DATE    ORIGIN    LAT N    LONG E    DEPTH\n";
    struct Case {
        const char* name;
        bool present;
        std::string content;
        const char* message;
    } cases[] = {
        {"missing print file", false, "", "Could not locate this event.\n"},
        {"no summary header", true, " INSUFFICIENT DATA\n", ""},
        {"ends right after the header", true, " ONE\n" + header, ""},
        {"summary line cut short", true, header + " 080315 1407 12.34 33-30.00 151-\n", ""},
        {"summary line of text", true, header + " NO SOLUTION\n", ""},
    };
    for (const Case& c : cases) {
        Table table(1);
        table.station(0, "SYD_", 0.0f, 0.0f, 0.0f).use_location = 1;
        // Removed first so no case sees the previous case's print file.
        unlink("served.prt");
        if (c.present) writeFile("served.prt", c.content);
        EXPECT_FLOAT_EQ(run(&table.aev, 10.0f, 1), -1.0f) << c.name;
        // Only a missing print file prints the message; a print file without a usable summary
        // returns -1 silently.
        EXPECT_EQ(stderrText, c.message) << c.name;
        EXPECT_EQ(table.aev.has_solution, 0) << c.name;
        EXPECT_EQ(table.aev.sol.best_solution, 0) << c.name;
        EXPECT_EQ(table.aev.sol.orig_time, 0.0) << c.name;
        EXPECT_EQ(table.slot(0).pcomp, nullptr) << c.name;
    }
}

TEST_F(Hypo71Deck, StripBlanksRemovesOnlySpaces)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{" I P U 0 ", "IPU0"}, {"", ""}, {"    ", ""}, {"a\tb c", "a\tbc"}, {"abc", "abc"}};
    for (const Case& c : cases) {
        char buffer[32];
        strcpy(buffer, c.in);
        io_strip_blanks(buffer);
        EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
    }
}

// The script counts its runs, keeps each deck and serves prt.<run> when the
// test wrote one, prt.default otherwise.
const char* const COUNTING_SCRIPT =
    "n=$(cat runs 2>/dev/null || echo 0)\n"
    "n=$((n+1))\n"
    "echo $n > runs\n"
    "cp hypo71.inp deck.$n\n"
    "if [ -f prt.$n ]; then cp prt.$n hypo71.prt; else cp prt.default hypo71.prt; fi\n";

std::string controlDepth(const std::string& deck)
{
    // The control line is the one whose text from column 5 on is the control header's tail;
    // columns 2 to 4 hold the depth, and "?" means no such line.
    for (const std::string& l : lines(deck))
        if (l.size() > 4 && l.substr(4) == "    50.   200.  1.73") return l.substr(1, 3);
    return "?";
}

TEST_F(Hypo71Deck, DefaultTrialDepthsAndTheFinalRun)
{
    constants = Constants();
    installScript(COUNTING_SCRIPT);
    writeFile("prt.default", printWithRms(" 0.90"));
    writeFile("prt.4", printWithRms(" 0.20"));
    Table table(0);
    CaptureFd err(2);
    EXPECT_EQ(do_best_location(&table.aev), 0);
    err.release();

    // Twelve trials at 10, 20, ... 120 km and one final run.
    EXPECT_EQ(readFile("runs"), "13\n");
    for (int k = 1; k <= 12; ++k) {
        char expected[8];
        snprintf(expected, sizeof expected, "%3d", 10 * k);
        EXPECT_EQ(controlDepth(readFile("deck." + std::to_string(k))), expected) << k;
    }
    // prt.4 holds the smallest rms, 0.20, so the final run uses the fourth trial's depth, 40 km.
    EXPECT_EQ(controlDepth(readFile("deck.13")), " 40");
    EXPECT_EQ(table.aev.has_solution, 1);
}

TEST_F(Hypo71Deck, ChoiceOfTheFinalDepth)
{
    struct Case {
        const char* name;
        int maxDepthTry;
        std::vector<std::string> rms;
        const char* finalDepth;
    } cases[] = {
        {"smallest rms, earliest among equals", 6, {" 0.50", " 0.30", " 0.30", "none"}, "  7"},
        {"1e+05 is never chosen, zero is", 4, {"1e+05", " 0.00"}, "  7"},
        {"no usable rms", 3, {"none", "none", "none"}, "  5"},
        {"negative rms is no solution", 2, {"-0.10", "none"}, "  5"},
        {"no trials at all", 0, {}, "  5"},
        {"negative trial count", -3, {}, "  5"},
    };
    for (const Case& c : cases) {
        // A fresh directory per case restarts the script's run counter.
        ScratchDir inner;
        writeDeckHeaders();
        installScript(COUNTING_SCRIPT);
        constants.depthStart = 5.0f;
        constants.depthStep = 2.0f;
        constants.maxDepthTry = c.maxDepthTry;
        writeFile("prt.default", printWithRms(" 0.90"));
        for (size_t k = 0; k < c.rms.size(); ++k)
            writeFile("prt." + std::to_string(k + 1), c.rms[k] == "none" ? " NO HEADER\n" : printWithRms(c.rms[k]));
        Table table(0);
        CaptureFd err(2);
        do_best_location(&table.aev);
        err.release();
        // A zero or negative trial count still gives the one final run.
        int runs = std::max(c.maxDepthTry, 0) + 1;
        EXPECT_EQ(readFile("runs"), std::to_string(runs) + "\n") << c.name;
        EXPECT_EQ(controlDepth(readFile("deck." + std::to_string(runs))), c.finalDepth) << c.name;
    }
}

// A run that prints nothing has no solution, even when an earlier run of
// the same location left a print file.
TEST_F(Hypo71Deck, RunThatPrintsNothingHasNoSolution)
{
    constants.depthStart = 5.0f;
    constants.depthStep = 5.0f;
    constants.maxDepthTry = 2;
    // The script copies a print file only on its first run, so runs 2 and 3 print nothing and each
    // reports the failure.
    installScript("cat > stdin.seen\necho printed\n"
                  "if [ ! -f once ]; then touch once; cp prt.first hypo71.prt; fi\n");
    writeFile("prt.first", printWithRms(" 0.40"));
    Table table(0);
    CaptureFd err(2);
    do_best_location(&table.aev);
    EXPECT_EQ(err.release(), "Could not locate this event.\nCould not locate this event.\n");
    EXPECT_EQ(table.aev.has_solution, 0);
    EXPECT_FLOAT_EQ(table.aev.sol.rms_residual, 0.0f);
    // The first run's hypo71.prt is gone afterwards, so no later run could read it as its own.
    EXPECT_FALSE(fileExists("hypo71.prt"));
    EXPECT_EQ(readFile("stdin.seen"), "hypo71.inp\nhypo71.prt\nhypo71.pun\n");
    // The program's standard output goes to hypo71_output.
    EXPECT_EQ(readFile("hypo71_output"), "printed\n");
}

TEST_F(Hypo71Deck, UnopenableDeckFilesEndTheProcess)
{
    struct Case {
        const char* name;
        const char* blocked;
        bool asDirectory;
        int status;
        const char* message;
    } cases[] = {
        {"deck", "hypo71.inp", true, 6, "^Could not open temporary file hypo71.inp\n$"},
        {"reset", "reset.hdr", false, 7, "^Could not open reset.hdr file for reading\n$"},
        {"velmod", "velmod.hdr", false, 7, "^Could not open velmod.hdr file for reading\n$"},
        {"control", "control.hdr", false, 7, "^Could not open control.hdr file for reading\n$"},
        {"instruction", "instruction.hdr", false, 7, "^Could not open instruction.hdr file for reading\n$"},
        {"names", "hypo71_input", true, 7, "^Could not open hypo71_input file for writing\n$"},
    };
    ::testing::FLAGS_gtest_death_test_style = "fast";
    for (const Case& c : cases) {
        ScratchDir inner;
        writeDeckHeaders();
        installScript("touch started\n");
        // A directory in place of a file to be written, or a missing header, makes that open fail.
        if (c.asDirectory)
            mkdir(c.blocked, 0755);
        else
            unlink(c.blocked);
        Table table(0);
        // The deck file failing exits with status 6, the headers and the names file with 7, each
        // with its own message.
        EXPECT_EXIT(do_hypo71_location(&table.aev, 10.0f, 0), ::testing::ExitedWithCode(c.status), c.message)
            << c.name;
        // The script never starts once an open fails.
        EXPECT_FALSE(fileExists("started")) << c.name;
    }
}

}
