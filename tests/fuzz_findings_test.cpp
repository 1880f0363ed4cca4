// Inputs that the fuzz harnesses and the bad-input survey turned up, kept as
// ordinary cases so that every build checks them.  Each program case puts one
// finding in place of one input of the example run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "hypo71.h"
#include "fuzz/nll_observations.h"
#include "hypo71_support.h"
#include "olmnll.h"
#include "test_support.h"

namespace {

std::string findingFile(const std::string& name)
{
    return std::string(QUERL_SOURCE_DIR) + "/tests/fuzz/findings/" + name;
}

std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

enum class Events {
    Unchecked,
    None,       // only "No events found"
    RealDates,  // every header's date is a calendar date or the all-zero one
};

struct ProgramCase {
    const char* finding;
    const char* replaces;  // the input of the example run that it stands for
    int status;
    std::vector<std::string> messages;  // each somewhere on standard error
    Events events;
};

struct Run {
    int status;
    std::string err;
    std::string events;
};

// The example run on its first event, with one input replaced; the
// program's standard output (the locator's lines) is dropped.
Run runWith(const char* finding, const char* replaces)
{
    for (const char* name : {"params.txt", "info.dat", "velmod.hdr"})
        writeFile(name, readFile(std::string(QUERL_SOURCE_DIR) + "/examples/" + name));
    writeFile("picks.txt", readFile(std::string(QUERL_SOURCE_DIR) + "/tests/fuzz/corpus/picks/first_event.txt"));
    writeFile(replaces, readFile(findingFile(finding)));
    std::string command = std::string("exec '") + QUERL_BINARY + "' picks.txt params.txt >/dev/null 2>stderr.txt";
    int raw = std::system(command.c_str());
    Run run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile("stderr.txt"), ""};
    if (fileExists("events.txt")) run.events = readFile("events.txt");
    return run;
}

void checkRealDates(const std::string& events, const std::string& what)
{
    for (const std::string& line : lines(events)) {
        std::vector<std::string> t = tokens(line);
        if (t.size() != 13) continue;
        const int year = std::atoi(t[1].c_str());
        const int month = std::atoi(t[2].c_str());
        const int day = std::atoi(t[3].c_str());
        const int hour = std::atoi(t[4].c_str());
        const int minute = std::atoi(t[5].c_str());
        const bool zero = year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0;
        const bool real = year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
                          hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
        EXPECT_TRUE(zero || real) << what << ": " << line;
    }
}

void checkProgramCases(const std::vector<ProgramCase>& cases)
{
    for (const ProgramCase& c : cases) {
        ScratchDir dir;
        Run run = runWith(c.finding, c.replaces);
        EXPECT_EQ(run.status, c.status) << c.finding << "\n" << run.err;
        for (const std::string& m : c.messages)
            EXPECT_NE(run.err.find(m), std::string::npos) << c.finding << ": " << m << "\n" << run.err;
        if (c.events == Events::None) {
            EXPECT_EQ(run.events, "No events found\n") << c.finding;
        } else if (c.events == Events::RealDates) {
            checkRealDates(run.events, c.finding);
        }
    }
}

}

TEST(FuzzFindings, ProgramEndsSoundly)
{
    checkProgramCases({
        // Eight picks at time inf once made the locator loop for ever.
        {"picks_inf_times.txt", "picks.txt", 0, {}, Events::None},
        // Picks at 1e19 once wrote headers like "-213244375 -6830 -19".
        {"picks_huge_times.txt", "picks.txt", 0, {}, Events::RealDates},
        // The parameter harness once took an eventThreshold above INT_MAX for
        // a fault; the reader keeps it and the run finds nothing, soundly.
        {"params_fuzz_threshold_above_int_max.txt", "params.txt", 0, {}, Events::None},
    });
}

// Inputs of the reader harnesses that an accepting reader let through.
TEST(FuzzFindings, ReadersRefuseWhatTheHarnessesFound)
{
    checkProgramCases({
        // "EVENTTHRESHOLd :" with a value of control bytes read as 0.
        {"params_fuzz_threshold_reads_zero.txt", "params.txt", 1,
         {"'params.txt' line 1: eventThreshold", "must be at least 1", ": problem with parameter file - exiting"},
         Events::Unchecked},
        // A velocity of ".000" read as 0 on line 3; line 2's top holds a control byte.
        {"velmod_fuzz_velocity_reads_zero.hdr", "velmod.hdr", 1,
         {"'velmod.hdr' line 2", "is not a number", ": could not import velocity model - exiting"},
         Events::Unchecked},
        // Two lines run together: latitude "45.SY" read as 45, longitude 1001.
        {"stations_fuzz_longitude_1001.dat", "info.dat", 1,
         {"'info.dat' line 1: latitude '45.SY' is not a number", ": cannot input stations - exiting"},
         Events::Unchecked},
    });
}

namespace {

Hypo71::HypoPick hypoPick(const char* code, double time)
{
    Hypo71::HypoPick p;
    p.stationCodeStr = code;
    p.pickTime = time;
    p.phaseHintStr = "P";
    p.polarityStr = "U";
    p.importedWeight = 0;
    return p;
}

struct Location {
    bool located;
    std::string eventLine;  // the log's "Event at" line
};

// The HYPO71 location on a print file of the findings, served by a
// stand-in of the external program.
Location locateOnPrintFile(const char* finding)
{
    Hypo71Session session(infoLine("SYD", "-33.6", "151.3", "50") + infoLine("AB", "-33.2", "151.0", "0"), 1);
    EXPECT_TRUE(session.initialised);
    installScript("cp '" + findingFile(finding) + "' hypo71.prt\n");
    std::list<Hypo71::HypoPick> picks = {hypoPick("SYD", 100.0), hypoPick("AB", 101.0)};
    Hypo71::Sol sol;
    CaptureFd err(2);
    Location result{Hypo71().locate(picks, sol), ""};
    err.release();
    for (const std::string& line : lines(readFile("hypo71.log")))
        if (line.compare(0, 9, "Event at ") == 0) result.eventLine = line;
    return result;
}

// "Event at dd/mm/yyyy hh:mm:ss.ss" with a calendar date or the zero date.
bool loggedDateIsReal(const std::string& eventLine)
{
    int day = -1, month = -1, year = -1, hour = -1, minute = -1;
    float second = -1.0f;
    if (std::sscanf(eventLine.c_str(), "Event at %d/%d/%d %d:%d:%f", &day, &month, &year, &hour, &minute,
                    &second) != 6)
        return false;
    const bool zero = day == 0 && month == 0 && year == 0 && hour == 0 && minute == 0 && second == 0.0f;
    return zero || (day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 1 && year <= 9999 && hour >= 0 &&
                    hour <= 23 && minute >= 0 && minute <= 59 && second >= 0.0f && second < 60.0f);
}

}

// A print file whose seconds read -inf once reached the time conversions
// unchecked; it is no solution, and the log shows no made-up date.
TEST(FuzzFindings, PrintFileSecondsBeyondTheCalendar)
{
    ScratchDir dir;
    Location loc = locateOnPrintFile("hypo71_print_seconds_inf.prt");
    EXPECT_FALSE(loc.located);
    EXPECT_TRUE(loggedDateIsReal(loc.eventLine)) << loc.eventLine;
}

// A line that starts with a NUL once read the byte before the line buffer
// (the second file was found by the print-file harness); the sanitizer build
// shows it.
TEST(FuzzFindings, PrintFileLineStartingWithNul)
{
    for (const char* finding : {"hypo71_print_nul_line.prt", "hypo71_print_fuzz_nul.prt"}) {
        ScratchDir dir;
        Location loc = locateOnPrintFile(finding);
        EXPECT_TRUE(loggedDateIsReal(loc.eventLine)) << finding << ": " << loc.eventLine;
    }
    ScratchDir dir;
    EXPECT_TRUE(locateOnPrintFile("hypo71_print_nul_line.prt").located);
}

// Times beyond the calendar once wrote dates like "-213244375-6830-19"; now
// the writer refuses them, and what it writes keeps the format's columns.
TEST(FuzzFindings, ObservationsOfTimesBeyondTheCalendar)
{
    ScratchDir dir;
    writeFile("nllcontrol.txt", "LOCFILES picks.obs NLLOC_OBS\n");
    ASSERT_TRUE(OlmNLL::initialise("nllcontrol.txt", std::cerr));
    std::list<OlmNLL::NLLPick> picks = nllPicksFromText(readFile(findingFile("nll_obs_times_beyond_the_calendar.txt")));
    ASSERT_EQ(picks.size(), 7u);
    OlmNLL::Sol sol;
    {
        CaptureFd err(2);
        EXPECT_FALSE(OlmNLL().locate("picks.obs", picks, sol));
        EXPECT_NE(err.release().find("is outside the years 1 to 9999"), std::string::npos);
        EXPECT_FALSE(fileExists("picks.obs"));
    }
    // The one pick inside the calendar is written whole.
    picks.erase(picks.begin(), std::prev(picks.end()));
    CaptureFd err(2);
    OlmNLL().locate("picks.obs", picks, sol);
    err.release();
    std::vector<std::string> written = lines(readFile("picks.obs"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(observationFault(written[0]), "") << written[0];
    EXPECT_NE(written[0].find("QR13 "), std::string::npos) << written[0];
    EXPECT_NE(written[0].find(" 20210601 0005 "), std::string::npos) << written[0];
}
