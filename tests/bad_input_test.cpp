/*
 * Runs the querl driver on broken or clashing inputs and checks the exit status, the exact stderr
 * and what becomes of the output files. Inputs that can still be used must give the same run as
 * their clean twins. Each case copies the example inputs into a fresh scratch directory, swaps in
 * one fixture from bad_input/ and runs the program there. The GridCheck tests call checkGrid
 * directly with made-up travel-time functions. One of them measures what a filled Stack takes from
 * the heap and compares it with checkGrid's per-node memory estimate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <list>
#include <malloc.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "querl/grid_check.h"
#include "querl/mypick.h"
#include "querl/mystation.h"
#include "querl/querl.h"
#include "querl/stack.h"
#include "test_support.h"

#ifdef QUERL_TEST_ASAN
// The sanitizer runtime's count of the bytes the program holds.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The inputs every case copies from the example, and the outputs whose presence or content the
// cases check.
const std::vector<std::string> exampleFiles = {"info.dat", "velmod.hdr", "params.txt", "picks.txt"};
const std::vector<std::string> outputFiles = {"events.txt", "unusedpicks.txt", "latency_error.txt"};

std::string badInput(const std::string& name) { return dataFile("bad_input/" + name); }

struct TimedRun {
    RunResult result;
    double seconds;
};

// Runs the copied example and times it, so cases that must be refused can also bound how long the
// refusal takes.
TimedRun timedRun()
{
    auto start = std::chrono::steady_clock::now();
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return {r, spent.count()};
}

// Puts a CR before each LF. A last line with no LF gets no CR.
std::string withCrlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}

// Every refusal names the file, the line or keyword and the value, then the
// driver's start-up line follows; nothing has created the event file.
TEST(BadInput, StartUpRefusals)
{
    // Each expected stderr is the reader's own line, naming the file, the line and the value,
    // followed by the driver's exit line for that input.
    const std::string params = ": problem with parameter file - exiting\n";
    const std::string velmod = ": could not import velocity model - exiting\n";
    const std::string stations = ": cannot input stations - exiting\n";
    const std::string paramLine = "querl: parameter file 'params.txt' line ";
    const std::string velmodLine = "[Querl] loadVelMod: velocity model 'velmod.hdr' line ";
    const std::string stationLine = "[Querl] inputStations: 'info.dat' line ";
    // Each case gives the input to replace, the fixture that replaces it, and the whole stderr
    // expected.
    struct Case {
        const char* input;
        const char* fixture;
        std::string err;
    } cases[] = {
        {"params.txt", "params_vpvs_nan.txt", paramLine + "9: pToSVelocityRatio 'nan' is not a finite number\n" + params},
        {"params.txt", "params_vpvs_1e39.txt",
         paramLine + "9: pToSVelocityRatio '1e39' is not a finite number\n" + params},
        {"params.txt", "params_threshold_negative.txt", paramLine + "6: eventThreshold '-1' must be at least 1\n" + params},
        {"params.txt", "params_spacing_inf.txt", paramLine + "2: stackSpacing 'inf' is not a finite number\n" + params},
        {"params.txt", "params_window_negative.txt", paramLine + "4: stackWindow '-90' must not be negative\n" + params},
        {"params.txt", "params_association_nan.txt",
         paramLine + "5: associationThreshold 'nan' is not a finite number\n" + params},
        {"params.txt", "params_presidual_negative.txt",
         paramLine + "11: pPickResidualCutoff '-2.0' must be greater than zero\n" + params},
        {"params.txt", "params_presidual_zero.txt",
         paramLine + "11: pPickResidualCutoff '0' must be greater than zero\n" + params},
        {"params.txt", "params_presidual_cut_off.txt",
         paramLine + "11: pPickResidualCutoff '' must be greater than zero\n" + params},
        {"params.txt", "params_association_zero.txt",
         paramLine + "5: associationThreshold '0' must be greater than zero\n" + params},
        {"params.txt", "params_latency_nan.txt", paramLine + "18: latencyValue 'nan' is not a finite number\n" + params},
        {"params.txt", "params_long_line.txt", paramLine + "13 is longer than 254 characters\n" + params},
        {"params.txt", "params_nul.txt", paramLine + "9 holds a NUL byte\n" + params},
        {"velmod.hdr", "velmod_commented_first_line.hdr", velmodLine + "1: velocity '#' is not a number\n" + velmod},
        {"velmod.hdr", "velmod_zero_velocity.hdr",
         velmodLine + "3: velocity '0.000' must be finite and greater than zero\n" + velmod},
        {"velmod.hdr", "velmod_text_line.hdr", velmodLine + "3: velocity 'fast' is not a number\n" + velmod},
        {"velmod.hdr", "velmod_top_huge.hdr",
         velmodLine + "2: layer top '9.3e18' must lie between -10 and 6371 km\n" + velmod},
        {"velmod.hdr", "velmod_tops_decrease.hdr",
         velmodLine + "3: layer top '4.000' is not below the top of the layer before it (12.000)\n" + velmod},
        {"velmod.hdr", "velmod_long_line.hdr", velmodLine + "2 is longer than 254 characters\n" + velmod},
        {"velmod.hdr", "velmod_nul.hdr", velmodLine + "5 holds a NUL byte\n" + velmod},
        {"info.dat", "info_latitude_95.dat", stationLine + "2: latitude '95' must lie between -90 and 90\n" + stations},
        {"info.dat", "info_longitude_1024.dat",
         stationLine + "3: longitude '1024' must lie between -180 and 360\n" + stations},
        {"info.dat", "info_elevation_huge.dat",
         stationLine + "4: elevation '2147483648' must lie between -12000 and 9000\n" + stations},
        {"info.dat", "info_elevation_text.dat", stationLine + "5: elevation 'high' is not a number\n" + stations},
        {"info.dat", "info_nul.dat", stationLine + "2 holds a NUL byte\n" + stations},
    };
    // A fresh directory per case keeps one fixture from reaching the next. The 10 s bound catches
    // a start-up that runs long before it refuses.
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.fixture);
        ScratchDir dir;
        copyExample(exampleFiles);
        writeFile(tc.input, readFile(badInput(tc.fixture)));
        TimedRun run = timedRun();
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.result.err, tc.err);
        EXPECT_LT(run.seconds, 10.0);
        EXPECT_FALSE(fileExists("events.txt"));
        EXPECT_FALSE(fileExists("unusedpicks.txt"));
    }
}

// A refused start-up neither creates, truncates nor changes the event file,
// the unused-pick file or the latency error file: a typo must not wipe the
// previous run's events.
// Where two refusals meet, the engine's comes first, as the pick file is
// read only once the engine is set up.
TEST(BadInput, RefusedStartUpLeavesTheOutputFilesAlone)
{
    // grid chains Stack's message, then Querl::create's, then the driver's, in the order they are
    // printed.
    const std::string engine = ": could not initialise the querl library - exiting\n";
    const std::string picks = ": could not process picks - exiting\n";
    // The engine refusals end in engine; pick-file refusals end in picks instead.
    const std::string grid = "Querl::create: cannot create the stack object\n" + engine;
    struct Case {
        const char* name;
        const char* pickFile;
        const char* input;
        const char* fixture;
        std::string err;
        // When directory is set, it is created before the run, so the pick file name names a
        // directory.
        const char* directory = nullptr;
    } cases[] = {
        {"missing pick file", "absent.txt", nullptr, nullptr, "cannot open pick file 'absent.txt'\n" + picks},
        {"pick file that is a directory", "pickdir", nullptr, nullptr, "cannot read pick file 'pickdir'\n" + picks,
         "pickdir"},
        {"no station in reach of a node", "picks.txt", "velmod.hdr", "velmod_out_of_reach.hdr",
         "Querl::create: every station lies out of every node's reach: the least P travel time from a node to a "
         "station is 56.901 s (station 'QR01'), so no pick can join an event\n" +
             engine},
        {"station file with no station", "picks.txt", "info.dat", "info_no_station.dat",
         "Stack::create: no station positions given\n" + grid},
        {"grid that cannot be built", "picks.txt", "params.txt", "params_depth_negative.txt",
         "Stack::create: grid dimensions out of range\n" + grid},
        {"unwritable unused-pick file", "picks.txt", "params.txt", "params_unused_pick_file_unwritable.txt",
         "Querl::create: cannot open unused-pick file 'nowhere/unusedpicks.txt': No such file or directory\n" + engine},
        {"unwritable event file and missing pick file", "absent.txt", "params.txt", "params_event_file_unwritable.txt",
         "Querl::create: cannot open event file 'nowhere/events.txt'\n" + engine},
    };
    const std::string previousEvents = "an event of the previous run\n";
    const std::string previousUnused = "a pick of the previous run\n";
    const std::string previousLatency = "a repeat of the previous run\n";
    for (const Case& tc : cases) {
        // Every case runs with earlier output files and without them. This checks both that
        // nothing is created and that nothing already present is truncated.
        for (bool previous : {true, false}) {
            SCOPED_TRACE(std::string(tc.name) + (previous ? ", previous files present" : ", no previous files"));
            ScratchDir dir;
            copyExample(exampleFiles);
            if (tc.input != nullptr) writeFile(tc.input, readFile(badInput(tc.fixture)));
            if (tc.directory != nullptr) {
                ASSERT_EQ(mkdir(tc.directory, 0755), 0);
            }
            if (previous) {
                writeFile("events.txt", previousEvents);
                writeFile("unusedpicks.txt", previousUnused);
                writeFile("latency_error.txt", previousLatency);
            }
            RunResult r = runQuerl({tc.pickFile, "params.txt"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, tc.err);
            // Existence must equal previous: if true the file is kept, and if false it was never
            // created.
            EXPECT_EQ(fileExists("events.txt"), previous);
            EXPECT_EQ(fileExists("unusedpicks.txt"), previous);
            EXPECT_EQ(fileExists("latency_error.txt"), previous);
            if (previous) {
                EXPECT_EQ(readFile("events.txt"), previousEvents);
                EXPECT_EQ(readFile("unusedpicks.txt"), previousUnused);
                EXPECT_EQ(readFile("latency_error.txt"), previousLatency);
            }
        }
    }
}

// An output named as an input or another output, by any path, is refused
// before anything is opened for writing: every file stays as it was. "{here}"
// stands for the working directory's own name.
TEST(BadInput, OutputThatIsAnotherFileIsRefused)
{
    const std::string driver = ": an output file would overwrite an input or another output - exiting\n";
    struct Case {
        const char* name;
        std::string params;
        std::string err;
        // pickFile lets a case use the HYPO71 log as the pick file. relocationLogIsPicks makes
        // loc.debug a link to picks.txt.
        const char* pickFile = "picks.txt";
        bool relocationLogIsPicks = false;
    } cases[] = {
        {"event file is the pick file", "eventFilename: picks.txt\n",
         "querl: event file 'picks.txt' is the same file as the pick file 'picks.txt'\n"},
        {"unused-pick file is the event file", "unusedPickFilename: events.txt\n",
         "querl: unused-pick file 'events.txt' is the same file as the event file 'events.txt'\n"},
        {"latency file is the parameter file", "latencyFilename: ./params.txt\n",
         "querl: latency error file './params.txt' is the same file as the parameter file 'params.txt'\n"},
        {"by the parent directory", "eventFilename: ../{here}/info.dat\n",
         "querl: event file '../{here}/info.dat' is the same file as the station file 'info.dat'\n"},
        {"by a link", "unusedPickFilename: model.link\n",
         "querl: unused-pick file 'model.link' is the same file as the velocity model 'velmod.hdr'\n"},
        {"the logs", "unusedPickFilename: hypo71.log\nlatencyFilename: out/../loc.debug\n",
         "querl: unused-pick file 'hypo71.log' is the same file as the HYPO71 log 'hypo71.log'\n"
         "querl: latency error file 'out/../loc.debug' is the same file as the relocation log 'loc.debug'\n"},
        {"a file yet to be made, named two ways", "eventFilename: out/new.txt\nlatencyFilename: ./out/new.txt\n",
         "querl: latency error file './out/new.txt' is the same file as the event file 'out/new.txt'\n"},
        {"a link to a file yet to be made", "eventFilename: later.link\nunusedPickFilename: out/later.txt\n",
         "querl: unused-pick file 'out/later.txt' is the same file as the event file 'later.link'\n"},
        {"picks in the HYPO71 log", "", "querl: HYPO71 log 'hypo71.log' is the same file as the pick file 'hypo71.log'\n",
         "hypo71.log"},
        {"relocation log a link to the picks", "",
         "querl: relocation log 'loc.debug' is the same file as the pick file 'picks.txt'\n", "picks.txt", true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        // The directory's last path component lets a case reach a file as ../{here}/name.
        const std::string here = dir.path().substr(dir.path().rfind('/') + 1);
        copyExample(exampleFiles);
        // The case's lines are appended after the example's own parameters.
        writeFile("params.txt", readFile("params.txt") + replacedAll(tc.params, "{here}", here));
        for (const std::string& name : outputFiles) writeFile(name, "from the previous run: " + name + "\n");
        // hypo71.log holds the picks when it is the pick file, and otherwise stands for a previous
        // log. loc.debug likewise stands for a previous relocation log unless the case links it to
        // the picks.
        writeFile("hypo71.log", std::string(tc.pickFile) == "hypo71.log" ? readFile("picks.txt") : "previous log\n");
        if (tc.relocationLogIsPicks) ASSERT_EQ(symlink("picks.txt", "loc.debug"), 0);
        else writeFile("loc.debug", "previous relocations\n");
        ASSERT_EQ(mkdir("out", 0755), 0);
        ASSERT_EQ(symlink("velmod.hdr", "model.link"), 0);
        // later.link points to a file that does not exist yet, so a case can name one new file
        // both through a link and by a path.
        ASSERT_EQ(symlink("out/later.txt", "later.link"), 0);
        // Taken after every file and link is in place, so any file the run touches shows as a
        // difference.
        const std::map<std::string, std::string> before = snapshot();

        RunResult r = runQuerl({tc.pickFile, "params.txt"});
        EXPECT_EQ(r.status, 1);
        // The expected text names each clash the case sets up, then the driver's single exit line.
        EXPECT_EQ(r.err, replacedAll(tc.err, "{here}", here) + driver);
        EXPECT_EQ(snapshot(), before);
    }
}

// Devices are no files to lose: the outputs may all go to /dev/null.
TEST(BadInput, OutputsMayShareADevice)
{
    ScratchDir dir;
    copyExample(exampleFiles);
    // All three outputs name the same device.
    writeFile("params.txt", readFile("params.txt") +
                                "eventFilename: /dev/null\nunusedPickFilename: /dev/null\nlatencyFilename: /dev/null\n");
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    EXPECT_EQ(r.status, 0);
    // An event is still written, so sharing the device was not refused.
    EXPECT_NE(r.err.find("writing an event\n"), std::string::npos);
    EXPECT_EQ(r.err.find("same file"), std::string::npos) << r.err;
}

// A model that no node's reach can span, as slownesses written for
// velocities, names the stations it cuts off, and the run goes on.
TEST(BadInput, StationsOutOfEveryNodesReachAreNamed)
{
    ScratchDir dir;
    copyExample(exampleFiles);
    writeFile("velmod.hdr", readFile(badInput("velmod_slowness.hdr")));
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    EXPECT_EQ(r.status, 0);
    const std::string head = "Querl::create: station '";
    const std::string middle = "' lies out of every node's reach: its least P travel time to a node is ";
    const std::string tail = " s, so its picks can join no event";
    std::vector<std::string> named;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        // Only lines starting with head count. Each must carry middle, end with tail, and give a
        // least travel time of at least 20 s.
        if (line.rfind(head, 0) != 0) continue;
        size_t at = line.find(middle);
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
        EXPECT_GE(std::strtod(line.c_str() + at + middle.size(), nullptr), 20.0) << line;
        named.push_back(line.substr(head.size(), at - head.size()));
    }
    // 18 stations are named, QR02 among them at 20.770 s and QR01 not at all.
    EXPECT_EQ(named.size(), 18u) << r.err;
    EXPECT_NE(r.err.find(head + "QR02" + middle + "20.770" + tail + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(named.begin(), named.end(), "QR01"), 0);
}

// Picks that step back in time are counted, with the largest step, once at
// the end of the pick file; the run is the one it always was.
TEST(BadInput, PicksOutOfTimeOrderAreNamed)
{
    std::vector<std::string> lines;
    {
        std::istringstream in(readFile(exampleFile("picks.txt")));
        for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    }
    const size_t half = lines.size() / 2;
    std::string swapped;
    for (size_t i = half; i < lines.size(); ++i) swapped += lines[i];
    for (size_t i = 0; i < half; ++i) swapped += lines[i];
    const double step = std::strtod(lines.back().c_str(), nullptr) - std::strtod(lines.front().c_str(), nullptr);
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "pick file 'picks.txt': %zu picks are earlier than a pick before them, by up to %.3f s;"
                  " the picks must be in time order\n",
                  half, step);

    ScratchDir dir;
    copyExample(exampleFiles);
    writeFile("picks.txt", swapped);
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    EXPECT_EQ(r.status, 0);
    // It ends the reading: only the final append's lines follow it.
    size_t at = r.err.find(expected);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string after = r.err.substr(at + std::strlen(expected));
    // Once the event lines are removed nothing may remain, so no other message follows the
    // warning.
    EXPECT_EQ(replacedAll(after, "writing an event\n", ""), "") << after;
    // find and rfind agree only if "time order" appears just once.
    EXPECT_EQ(r.err.find("time order"), r.err.rfind("time order"));
}

// A typo in the cell size must not take the machine's memory for minutes.
TEST(BadInput, GridLargerThanTheMachineIsRefused)
{
    ScratchDir dir;
    copyExample(exampleFiles);
    writeFile("params.txt", readFile(badInput("params_spacing_tiny.txt")));
    TimedRun run = timedRun();
    EXPECT_EQ(run.result.status, 1);
    // The message must start with the grid's size and end with the machine's megabytes and the
    // driver's line.
    EXPECT_EQ(run.result.err.rfind("Querl::create: the grid of ", 0), 0u) << run.result.err;
    const std::string tail = " MB of this machine\n: could not initialise the querl library - exiting\n";
    ASSERT_GE(run.result.err.size(), tail.size());
    EXPECT_EQ(run.result.err.substr(run.result.err.size() - tail.size()), tail);
    EXPECT_NE(run.result.err.find("over 30 stations needs "), std::string::npos) << run.result.err;
    EXPECT_LT(run.seconds, 10.0);
    EXPECT_FALSE(fileExists("events.txt"));
}

// Lines that are not text, too long to read whole, or whose times no calendar
// holds, however many fields they have, are named and skipped; the run finds what it finds without them, the
// repeat filter of their stations included. Their numbers count every line of
// the file, and a CRLF file gives its LF twin's run.
TEST(BadInput, UnusablePickLinesAreSkipped)
{
    const std::string time = "' is not a finite time in the years 1 to 9999 - line skipped\n";
    const std::string tooLong = " is longer than 2047 characters - line skipped\n";
    struct Skip {
        int line;
        std::string err;
    };
    // skipped lists, in rising line order, the lines expected to be named, with the text that
    // follows their number.
    struct Case {
        const char* fixture;
        std::vector<Skip> skipped;
    } cases[] = {
        {"picks_bad_times.txt",
         {{5, ": time 'nan" + time},
          {13, ": time 'inf" + time},
          {22, ": time '1e19" + time},
          {30, ": time '-1e12" + time},
          {37, ": time '-inf" + time}}},
        {"picks_bad_lines.txt",
         {{5, " holds a NUL byte - line skipped\n"},
          {11, tooLong},
          {12, ": time '2021-06-01T00:05:09.300" + time},
          {26, tooLong},
          {33, ": time '1622505917,972" + time}}},
        {"picks_seven_words.txt", {{1, ": time '#" + time}, {17, ": time 'time" + time}, {30, ": time 'nan" + time}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.fixture);
        const std::string bad = readFile(badInput(tc.fixture));
        std::string clean;
        std::string skipped;
        {
            std::istringstream in(bad);
            int number = 0;
            // The skip list is walked alongside the line count, which is why it must be sorted.
            // Every line not listed goes to the clean twin.
            auto skip = tc.skipped.begin();
            for (std::string line; std::getline(in, line);) {
                if (skip != tc.skipped.end() && skip->line == ++number) {
                    skipped += "pick file 'picks.txt' line " + std::to_string(number) + skip->err;
                    ++skip;
                } else {
                    clean += line + "\n";
                }
            }
        }

        std::vector<std::string> expected;
        std::string expectedErr;
        {
            ScratchDir dir;
            copyExample(exampleFiles);
            writeFile("picks.txt", clean);
            RunResult r = runQuerl({"picks.txt", "params.txt"});
            ASSERT_EQ(r.status, 0);
            expectedErr = r.err;
            for (const std::string& name : outputFiles) expected.push_back(readFile(name));
            ASSERT_NE(expected[0], "No events found\n");
        }

        // Both the bad file and its CRLF twin must give the clean run. The skip messages are split
        // from the rest of stderr by their "pick file " prefix.
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(crlf ? "CRLF" : "LF");
            ScratchDir dir;
            copyExample(exampleFiles);
            writeFile("picks.txt", crlf ? withCrlf(bad) : bad);
            TimedRun run = timedRun();
            EXPECT_EQ(run.result.status, 0);
            EXPECT_LT(run.seconds, 10.0);
            std::string named;
            std::string rest;
            std::istringstream err(run.result.err);
            for (std::string line; std::getline(err, line);)
                (line.rfind("pick file ", 0) == 0 ? named : rest) += line + "\n";
            EXPECT_EQ(named, skipped);
            EXPECT_EQ(rest, expectedErr);
            for (size_t i = 0; i < outputFiles.size(); ++i)
                EXPECT_EQ(readFile(outputFiles[i]), expected[i]) << outputFiles[i];
        }
    }
}

// Files written on Windows give the very run their LF twins give.
TEST(BadInput, CrlfInputsRunAsTheirLfTwins)
{
    std::vector<std::string> expected;
    std::string expectedErr;
    {
        ScratchDir dir;
        copyExample(exampleFiles);
        // The blank line is added in both runs, so the two runs differ only in their line ends.
        writeFile("velmod.hdr", readFile("velmod.hdr") + "\n");
        RunResult r = runQuerl({"picks.txt", "params.txt"});
        ASSERT_EQ(r.status, 0);
        expectedErr = r.err;
        for (const std::string& name : outputFiles) expected.push_back(readFile(name));
    }

    ScratchDir dir;
    copyExample(exampleFiles);
    writeFile("velmod.hdr", readFile("velmod.hdr") + "\n");
    // Every example input is rewritten with CRLF, velmod.hdr with its added line included.
    for (const std::string& name : exampleFiles) writeFile(name, withCrlf(readFile(name)));
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, expectedErr);
    for (size_t i = 0; i < outputFiles.size(); ++i) EXPECT_EQ(readFile(outputFiles[i]), expected[i]) << outputFiles[i];
}

namespace {

// Finite everywhere but below 25 km, as a model that breaks at some depth.
float brokenBelow25(const Position& source, const Position& receiver, float& angle)
{
    angle = 0.0f;
    // Source depth is -z, so only sources deeper than 25 km give NaN. Otherwise the time is the
    // horizontal distance over 6.
    return -source.z > 25.0f ? std::numeric_limits<float>::quiet_NaN() : source.pythag2d(receiver) / 6.0f;
}

float finiteEverywhere(const Position& source, const Position& receiver, float& angle)
{
    angle = 0.0f;
    // z is negative below the surface, so -z/6 adds the depth over 6, and the time is finite at
    // every depth.
    return source.pythag2d(receiver) / 6.0f - source.z / 6.0f;
}

// Two stations half a degree apart in latitude and longitude, at different elevations.
std::list<MyStation> twoStations()
{
    std::list<MyStation> stations(2);
    stations.front().setCode("A");
    stations.front().setLatitude(45.0);
    stations.front().setLongitude(8.0);
    stations.front().setElevation(500.0);
    stations.back().setCode("B");
    stations.back().setLatitude(45.5);
    stations.back().setLongitude(8.5);
    stations.back().setElevation(1500.0);
    return stations;
}

}

TEST(GridCheck, TravelTimesMustBeFiniteAtTheGridDepths)
{
    struct Case {
        TravelTimeFunction tt;
        float depth;
        bool ok;
    } cases[] = {
        {finiteEverywhere, 300.0f, true},
        {brokenBelow25, 20.0f, true},
        {brokenBelow25, 300.0f, false},
    };
    // With nodes every 10 km, the 20 km grid stays above 25 km and passes. The 300 km grid reaches
    // below and must be refused, with the NaN named.
    for (const Case& tc : cases) {
        Querl::Param param;
        param.ttFunc = tc.tt;
        param.stackSpacing = 10.0f;
        param.stackDepth = tc.depth;
        param.velmodFilename = "model.hdr";
        CaptureFd err(2);
        EXPECT_EQ(checkGrid(param, twoStations(), std::cerr), tc.ok) << tc.depth;
        std::string text = err.release();
        if (tc.ok) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_EQ(text.rfind("[Querl] velocity model 'model.hdr': the travel time from depth ", 0), 0u) << text;
            EXPECT_NE(text.find(" is nan, not a finite number\n"), std::string::npos) << text;
        }
    }
}

// A spacing of 0.001 makes a grid too large for memory, so the refusal must report it over both
// stations.
TEST(GridCheck, MemoryEstimateCountsEveryNode)
{
    Querl::Param param;
    param.ttFunc = finiteEverywhere;
    param.stackSpacing = 0.001f;
    param.stackDepth = 30.0f;
    CaptureFd err(2);
    EXPECT_FALSE(checkGrid(param, twoStations(), std::cerr));
    std::string text = err.release();
    EXPECT_EQ(text.rfind("Querl::create: the grid of ", 0), 0u) << text;
    EXPECT_NE(text.find(" over 2 stations needs "), std::string::npos) << text;
}

namespace {

// Bytes the heap holds for the program, its block headers included where
// the allocator has them.
double heapInUse()
{
#ifdef QUERL_TEST_ASAN
    // Under the sanitizer, its own count of live bytes stands in for the allocator's figures.
    return static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
    // uordblks counts bytes allocated from the main heap and hblkhd bytes in mmapped blocks; their
    // sum is compared before and after the Stack is filled.
    struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
#endif
}

// The byte figure of the memory refusal, per node of the refused grid.
double refusedBytesPerNode(const std::string& text)
{
    const std::string nodesAt = "the grid of ";
    const std::string bytesAt = " needs ";
    // Reads the node count after "the grid of " and the megabytes after " needs ". For 10000 nodes
    // needing 5 MB it gives 524.288 bytes per node. Zero means the text did not match.
    size_t n = text.find(nodesAt);
    size_t b = text.find(bytesAt);
    if (n == std::string::npos || b == std::string::npos) return 0.0;
    double nodes = std::strtod(text.c_str() + n + nodesAt.size(), nullptr);
    double megabytes = std::strtod(text.c_str() + b + bytesAt.size(), nullptr);
    return megabytes * 1048576.0 / nodes;
}

}

// The check counts for each node what a node filled with a pick of every
// station holds on the heap, within a quarter.
TEST(GridCheck, MemoryEstimateIsWhatAFilledNodeHolds)
{
    const int stations = 30;
    std::list<MyStation> network(stations);
    std::list<Position> positions;
    std::map<std::string, int> stationMap;
    int n = 0;
    for (MyStation& station : network) {
        station.setCode("S" + std::to_string(n));
        // Six stations to a row and five rows. Latitude and longitude feed checkGrid, while the
        // Stack below is built from positions.
        station.setLatitude(45.0 + 0.01 * (n % 6));
        station.setLongitude(8.0 + 0.01 * (n / 6));
        station.setElevation(0.0);
        // 9 km by 9 km at the surface: 19 x 19 cells of 0.5 km, 21 down to 10 km.
        positions.push_back(Position(9.0f * static_cast<float>(n % 6) / 5.0f, 9.0f * static_cast<float>(n / 6) / 4.0f, 0.0f));
        stationMap[station.code()] = n;
        ++n;
    }
    const double nodes = 19.0 * 19.0 * 21.0;

    Querl::Param param;
    param.ttFunc = finiteEverywhere;
    // A spacing of 0.0001 makes checkGrid refuse, and only the refusal prints its per-node
    // estimate. The Stack is then built at 0.5.
    param.stackSpacing = 0.0001f;
    param.stackDepth = 10.0f;
    CaptureFd err(2);
    ASSERT_FALSE(checkGrid(param, network, std::cerr));
    const double estimate = refusedBytesPerNode(err.release());

    // The heap is measured around the Stack's creation and filling, so the difference is what the
    // grid and its picks hold.
    const double before = heapInUse();
    Stack stack;
    ASSERT_TRUE(stack.create(0.5f, 10.0f, finiteEverywhere, positions, std::cerr));
    // Each station gets one pick, a second apart from the next, the filled state the estimate
    // describes.
    for (const auto& station : stationMap) {
        MyPick pick;
        pick.stationCode = station.first;
        pick.pickTime = 1000.0 + station.second;
        ASSERT_TRUE(stack.addPick(stationMap, pick));
    }
    const double held = (heapInUse() - before) / nodes;

    // The estimate must lie within a quarter either side of the bytes held per node.
    EXPECT_GT(estimate, 0.75 * held) << estimate << " bytes counted, " << held << " held";
    EXPECT_LT(estimate, 1.25 * held) << estimate << " bytes counted, " << held << " held";
}
