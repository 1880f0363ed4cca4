#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::vector<std::string> tokens(const std::string& line)
{
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string t; in >> t;) result.push_back(t);
    return result;
}

std::vector<std::string> directoryEntries()
{
    std::vector<std::string> names;
    FILE* ls = popen("ls -A", "r");
    char buf[512];
    while (ls != nullptr && fgets(buf, sizeof buf, ls) != nullptr) names.push_back(tokens(buf).at(0));
    if (ls != nullptr) pclose(ls);
    return names;
}

struct Hypocentre {
    double originTime;
    double lat;
    double lon;
    double depth;
};

struct EventBlock {
    Hypocentre origin;
    std::vector<std::vector<std::string>> picks;
};

// An event block is a header of thirteen fields followed by pick lines of
// seven; "No events found" stands alone.
std::vector<EventBlock> parseEvents(const std::string& text, bool* noEventsLine)
{
    std::vector<EventBlock> events;
    *noEventsLine = false;
    for (const std::string& line : lines(text)) {
        std::vector<std::string> t = tokens(line);
        if (line == "No events found") {
            *noEventsLine = true;
        } else if (t.size() == 13) {
            events.push_back({{std::atof(t[0].c_str()), std::atof(t[7].c_str()), std::atof(t[8].c_str()),
                               -std::atof(t[9].c_str())},
                              {}});
        } else if (t.size() == 7 && !events.empty()) {
            events.back().picks.push_back(t);
        } else {
            ADD_FAILURE() << "unexpected event file line: " << line;
        }
    }
    return events;
}

std::vector<Hypocentre> trueEvents()
{
    std::vector<Hypocentre> events;
    for (const std::string& line : lines(readFile(exampleFile("true_events.txt")))) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> t = tokens(line);
        events.push_back({std::atof(t[0].c_str()), std::atof(t[1].c_str()), std::atof(t[2].c_str()),
                          std::atof(t[3].c_str())});
    }
    return events;
}

double distanceKm(const Hypocentre& a, const Hypocentre& b)
{
    const double kmPerDegree = 111.19;
    double dy = (a.lat - b.lat) * kmPerDegree;
    double dx = (a.lon - b.lon) * kmPerDegree * std::cos(a.lat * M_PI / 180.0);
    double dz = a.depth - b.depth;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool matches(const Hypocentre& found, const Hypocentre& truth)
{
    return distanceKm(found, truth) <= 5.0 && std::fabs(found.originTime - truth.originTime) <= 1.0;
}

// Every true event is found exactly once, and every event found is a true one.
void expectTrueEventsFound(const std::vector<EventBlock>& found, const std::vector<Hypocentre>& truth)
{
    for (const Hypocentre& t : truth) {
        int hits = 0;
        for (const EventBlock& e : found) hits += matches(e.origin, t);
        EXPECT_EQ(hits, 1) << "true event at " << std::fixed << t.originTime;
    }
    for (const EventBlock& e : found) {
        bool known = false;
        for (const Hypocentre& t : truth) known = known || matches(e.origin, t);
        EXPECT_TRUE(known) << "event at " << std::fixed << e.origin.originTime << " matches no true event";
    }
}

// The example's pick lines up to the end of the given true event's
// arrivals; no spurious pick follows them closely enough to finish it.
std::string examplePicksUpTo(const Hypocentre& event)
{
    std::string picks;
    for (const std::string& line : lines(readFile(exampleFile("picks.txt"))))
        if (std::atof(line.c_str()) < event.originTime + 100.0) picks += line + "\n";
    return picks;
}

const std::vector<std::string> exampleInputs = {"info.dat", "velmod.hdr", "params.txt"};

TEST(QuerlStartup, FailuresReportTheirStepAndEndWithStatusOne)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string paramsAppend;
        std::vector<std::string> removed;
        std::string madeDirectory;
        std::string err;
    };
    const std::string picks = "picks.txt";
    const std::vector<Case> cases = {
        {"no argument", {}, "", {}, "", "usage: querl: <pickfile> <paramfile>\n"},
        {"one argument", {picks}, "", {}, "", "usage: querl: <pickfile> <paramfile>\n"},
        {"missing parameter file", {picks, "absent.txt"}, "", {}, "",
         "querl: cannot open parameter file 'absent.txt'\n: problem with parameter file - exiting\n"},
        {"unknown parameter", {picks, "params.txt"}, "foo: 1\n", {}, "",
         "querl: problem assigning parameter 'foo'\n: problem with parameter file - exiting\n"},
        {"missing velocity model and station file", {picks, "params.txt"}, "", {"velmod.hdr", "info.dat"}, "",
         "[Querl] VelMod::create: cannot open 'velmod.hdr'\n: could not import velocity model - exiting\n"},
        {"latency file in a missing directory", {picks, "params.txt"}, "latencyFilename: nowhere/latency.txt\n", {}, "",
         "LatencyCheck::create: cannot open latency error file 'nowhere/latency.txt': No such file or directory\n"
         ": could not open latency error file - exiting\n"},
        {"missing info.dat", {picks, "params.txt"}, "networkConfigFilename: stations.dat\n", {"info.dat"}, "",
         "[Hypo71] setupTheAEvent: cannot open 'info.dat'\n"
         ": cannot setup the relocation algorithm (hypo71) - exiting\n"},
        {"HYPO71 log not writable", {picks, "params.txt"}, "", {}, "hypo71.log",
         "Hypo71::initialise: cannot open log file for writing\n"
         ": cannot setup the relocation algorithm (hypo71) - exiting\n"},
        {"missing station file", {picks, "params.txt"}, "networkConfigFilename: stations.dat\n", {"stations.dat"}, "",
         "[Querl] inputStations: cannot open 'stations.dat'\n: cannot input stations - exiting\n"},
        {"no event file name", {picks, "params.txt"}, "eventFilename:\n", {}, "",
         "Querl::create: no event file name specified\n: could not initialise the querl library - exiting\n"},
        {"missing pick file", {"absent.txt", "params.txt"}, "", {}, "",
         "cannot open pick file 'absent.txt'\n: could not process picks - exiting\n"},
        {"unreadable pick file", {"pickdir", "params.txt"}, "", {}, "pickdir",
         "cannot read pick file 'pickdir'\n: could not process picks - exiting\n"},
        {"unused-pick file in a missing directory", {picks, "params.txt"}, "unusedPickFilename: nowhere/u.txt\n", {},
         "",
         "Querl::create: cannot open unused-pick file 'nowhere/u.txt': No such file or directory\n"
         ": could not initialise the querl library - exiting\n"},
        {"HYPO71 stamp that cannot be written", {picks, "params.txt"}, "", {}, "",
         "querl: cannot write HYPO71 log 'hypo71.log': No space left on device\n"},
        {"final append that cannot be written", {picks, "params.txt"}, "eventFilename: /dev/full\n", {}, "",
         "querl: cannot write event file '/dev/full': No space left on device\n"},
    };
    // Where the lines that end a run go: standard error, or standard output
    // when standard error cannot take them; the locator writes nothing to
    // standard output here, since there are no picks.
    enum class Error { WRITTEN, READ_ONLY, CLOSED };
    for (const Case& c : cases)
        for (Error error : {Error::WRITTEN, Error::READ_ONLY, Error::CLOSED}) {
            const bool usage = c.err.rfind("usage", 0) == 0;
            if (usage && error != Error::WRITTEN) continue;
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(error == Error::WRITTEN ? "standard error" : error == Error::READ_ONLY ? "read-only" : "closed");
            ScratchDir dir;
            copyExample(exampleInputs);
            writeFile("params.txt", readFile("params.txt") + c.paramsAppend);
            writeFile("stations.dat", readFile("info.dat"));
            writeFile("picks.txt", "");
            for (const std::string& name : c.removed) unlink(name.c_str());
            if (!c.madeDirectory.empty()) mkdir(c.madeDirectory.c_str(), 0755);
            if (std::string(c.name) == "HYPO71 stamp that cannot be written") symlink("/dev/full", "hypo71.log");
            writeFile("run.out", "");
            writeFile("run.err", "kept\n");
            std::vector<std::string> before = directoryEntries();

            RunOptions options;
            options.stdoutPath = "run.out";
            if (error == Error::READ_ONLY) {
                options.stderrPath = "run.err";
                options.stderrReadOnly = true;
            }
            if (error == Error::CLOSED) options.closed = {2};
            RunResult r = runQuerl(c.args, options);

            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(error == Error::WRITTEN ? r.err : readFile("run.out"), c.err);
            if (error != Error::WRITTEN) {
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(readFile("run.err"), "kept\n");
            }
            if (usage || c.err.find("parameter") != std::string::npos) {
                EXPECT_EQ(directoryEntries(), before) << "no file may be created";
            }
        }
}

// A start-up refused as late as the pick file makes none of the outputs and
// leaves the HYPO71 log as the previous run left it, or unmade.
TEST(QuerlStartup, MissingPickFileLeavesTheOutputsAndTheLogAlone)
{
    for (bool previousLog : {false, true}) {
        SCOPED_TRACE(previousLog ? "with a previous log" : "without one");
        ScratchDir dir;
        copyExample(exampleInputs);
        if (previousLog) writeFile("hypo71.log", "*** Time stamp: the previous run's\n\n");
        RunResult r = runQuerl({"absent.txt", "params.txt"});
        ASSERT_EQ(r.status, 1);
        EXPECT_FALSE(fileExists("events.txt"));
        EXPECT_FALSE(fileExists("unusedpicks.txt"));
        EXPECT_FALSE(fileExists("latency_error.txt"));
        EXPECT_FALSE(fileExists("loc.debug"));
        if (previousLog) {
            EXPECT_EQ(readFile("hypo71.log"), "*** Time stamp: the previous run's\n\n");
        } else {
            EXPECT_FALSE(fileExists("hypo71.log"));
        }
    }
}

TEST(QuerlRun, EmptyPickFileCompletesWithNoEventsFound)
{
    for (std::vector<std::string> args : {std::vector<std::string>{"picks.txt", "params.txt"},
                                          std::vector<std::string>{"picks.txt", "params.txt", "ignored", "x"}}) {
        SCOPED_TRACE(args.size());
        ScratchDir dir;
        copyExample(exampleInputs);
        writeFile("picks.txt", "");
        RunResult r = runQuerl(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile("events.txt"), "No events found\n");
        EXPECT_EQ(readFile("unusedpicks.txt"), "");
    }
}

// Too few picks to form an event: every accepted pick comes back from the
// grid at the end of the run, with the station code, time and phase hint
// the reader gave it.
TEST(QuerlPickReader, FieldsAndLinesAsTheEngineReceivesThem)
{
    struct Case {
        const char* name;
        std::string picks;
        std::string unused;
        std::string latency;
        std::string err = "";
    };
    const std::string longLine = "1000.0 QR01 AIC S 1 U" + std::string(2100, ' ') + "1001.0 QR02\n";
    const std::vector<Case> cases = {
        {"blank lines submit nothing", "\n   \t \n1000.0 QR01 AIC P 1 U\n\n \t\n", "QR01 1000.000 (P)\n", ""},
        {"last line without a newline",
         "1000.0 QR01 AIC P 1 U\n1001.5 QR02 AIC S 1 D",
         "QR01 1000.000 (P)\nQR02 1001.500 (S)\n",
         ""},
        {"short lines keep the previous fields",
         "1000.0 QR01 AIC S 1 U\n1002.0 QR02\n1004.0\n",
         "QR01 1000.000 (S)\nQR02 1002.000 (S)\nQR02 1004.000 (S)\n",
         ""},
        {"short first line gets the defaults", "1000.0 QR03\n", "QR03 1000.000 (P)\n", ""},
        {"time that is not a number skips the line",
         "abc QR01 AIC S 1 U\n1001.0 QR02\n",
         "QR02 1001.000 (P)\n",
         "",
         "pick file 'picks.txt' line 1: time 'abc' is not a finite time in the years 1 to 9999 - line skipped\n"},
        {"carriage return belongs to the line end",
         "1000.0 QR01 AIC P 1 U\r\n\r\n1001.0 QR02 AIC S \r\n1002.0 QR03\r\n",
         "QR01 1000.000 (P)\nQR02 1001.000 (S)\nQR03 1002.000 (S)\n",
         ""},
        {"long line skipped whole",
         longLine + "1002.0 QR03\n",
         "QR03 1002.000 (P)\n",
         "",
         "pick file 'picks.txt' line 1 is longer than 2047 characters - line skipped\n"},
        {"repeat inside the latency window",
         "1000.0 QR01 AIC P 1 U\n1000.05 QR02 AIC P 1 U\n1000.08 QR01 AIC P 1 U\n1001.0 QR03 AIC P 1 U\n",
         "QR01 1000.000 (P)\nQR02 1000.050 (P)\nQR03 1001.000 (P)\n",
         "QR01 1000.080\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        copyExample(exampleInputs);
        writeFile("picks.txt", c.picks);
        RunResult r = runQuerl({"picks.txt", "params.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(readFile("unusedpicks.txt"), c.unused);
        EXPECT_EQ(readFile("latency_error.txt"), c.latency);
        EXPECT_EQ(readFile("events.txt"), "No events found\n");
    }
}

// The run stops at the line, after the lines before it went through the
// latency filter, and skips the end-of-run output.
TEST(QuerlPickReader, SeventhFieldEndsTheRun)
{
    const std::vector<std::string> badLines = {"1001.0 QR02 AIC P 1 U extra\n", "1001.0 QR02 AIC P 1 U \r x\r\n"};
    for (const std::string& bad : badLines) {
        SCOPED_TRACE(bad);
        ScratchDir dir;
        copyExample(exampleInputs);
        writeFile("picks.txt", "1000.0 QR01 AIC P 1 U\n1000.05 QR01 AIC P 1 U\n" + bad + "1001.05 QR02 AIC P 1 U\n");
        RunResult r = runQuerl({"picks.txt", "params.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "pick file 'picks.txt' line 3 has more than six fields\n"
                         "unrecognised format in pick file record...\n: could not process picks - exiting\n");
        EXPECT_EQ(readFile("latency_error.txt"), "QR01 1000.050\n");
        EXPECT_EQ(readFile("events.txt"), "");
        EXPECT_EQ(readFile("unusedpicks.txt"), "");
    }
}

TEST(QuerlExample, GeneratorReproducesTheShippedFiles)
{
    ScratchDir dir;
    ASSERT_EQ(std::system((std::string(QUERL_EXAMPLE_GENERATOR) + " .").c_str()), 0);
    for (const char* name : {"info.dat", "velmod.hdr", "params.txt", "picks.txt", "true_events.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(name), readFile(exampleFile(name)));
    }
}

// The last event is still open at the end of the input and comes from the
// final append; the repeated picks go to the latency error file and into no
// event.
TEST(QuerlExample, FindsEveryTrueEventOnce)
{
    ScratchDir dir;
    copyExample({"info.dat", "velmod.hdr", "params.txt", "picks.txt"});
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    ASSERT_EQ(r.status, 0) << r.err;

    bool noEventsLine = false;
    std::vector<EventBlock> found = parseEvents(readFile("events.txt"), &noEventsLine);
    std::vector<Hypocentre> truth = trueEvents();
    ASSERT_GE(truth.size(), 20u);
    EXPECT_FALSE(noEventsLine);
    expectTrueEventsFound(found, truth);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(matches(found.back().origin, truth.back()));

    std::vector<std::vector<std::string>> picks;
    for (const std::string& line : lines(readFile("picks.txt"))) picks.push_back(tokens(line));
    std::string repeats;
    for (size_t i = 0; i < picks.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (picks[j][1] == picks[i][1] && std::atof(picks[i][0].c_str()) - std::atof(picks[j][0].c_str()) <= 0.1)
                repeats += picks[i][1] + " " + picks[i][0] + "\n";
    EXPECT_FALSE(repeats.empty());
    EXPECT_EQ(readFile("latency_error.txt"), repeats);
    for (const EventBlock& e : found)
        for (const std::vector<std::string>& pick : e.picks)
            EXPECT_EQ(repeats.find(pick[0] + " " + pick[1] + "\n"), std::string::npos) << pick[0] << " " << pick[1];
}

TEST(QuerlExample, NoEventsFoundFollowsEventsWrittenDuringTheRun)
{
    ScratchDir dir;
    copyExample({"info.dat", "velmod.hdr", "params.txt", "picks.txt"});
    std::vector<Hypocentre> truth = trueEvents();
    char late[64];
    std::snprintf(late, sizeof late, "%.3f QR01 AIC P 1 U\n", truth.back().originTime + 600.0);
    writeFile("picks.txt", readFile("picks.txt") + late);

    RunResult r = runQuerl({"picks.txt", "params.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string events = readFile("events.txt");
    bool noEventsLine = false;
    std::vector<EventBlock> found = parseEvents(events, &noEventsLine);
    expectTrueEventsFound(found, truth);
    ASSERT_GE(events.size(), 16u);
    EXPECT_EQ(events.substr(events.size() - 16), "No events found\n");
}

// Only "U" and "D" mark a first motion; the comparison is case-sensitive,
// and a carriage return belongs to the letter it follows.
TEST(QuerlExample, PolarityLettersReachTheEventFile)
{
    ScratchDir dir;
    copyExample(exampleInputs);
    std::vector<Hypocentre> truth = trueEvents();
    const std::vector<std::string> letters = {"U", "D", "u", "d", "?", "U\r", "D\r"};
    std::map<std::string, std::string> expected;
    std::string picks;
    size_t n = 0;
    for (const std::string& line : lines(examplePicksUpTo(truth[0]))) {
        std::vector<std::string> t = tokens(line);
        const std::string& letter = letters[n++ % letters.size()];
        picks += t[0] + " " + t[1] + " " + t[2] + " " + t[3] + " " + t[4] + " " + letter + "\n";
        // A carriage return before the newline is part of the line end.
        std::string written = letter[0] == 'U' || letter[0] == 'D' ? letter.substr(0, 1) : "_";
        expected[t[1] + " " + t[0]] = written;
    }
    writeFile("picks.txt", picks);

    RunResult r = runQuerl({"picks.txt", "params.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    bool noEventsLine = false;
    std::vector<EventBlock> found = parseEvents(readFile("events.txt"), &noEventsLine);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_GE(found[0].picks.size(), 8u);
    for (const std::vector<std::string>& pick : found[0].picks) {
        auto it = expected.find(pick[0] + " " + pick[1]);
        ASSERT_NE(it, expected.end()) << pick[0] << " " << pick[1];
        EXPECT_EQ(pick[6], it->second) << pick[0] << " " << pick[1];
    }
}

// A twin of a station, at the same place but 3 km higher, gets the same
// predicted travel time: only the source depth enters.
TEST(QuerlExample, TravelTimesIgnoreTheReceiverHeight)
{
    ScratchDir dir;
    copyExample(exampleInputs);
    std::vector<std::string> first = tokens(lines(readFile("info.dat")).at(0));
    ASSERT_EQ(first.at(7), "QR01");
    first[7] = "QR99";
    first[10] = std::to_string(std::atoi(first[10].c_str()) + 3000);
    std::string twin;
    for (const std::string& t : first) twin += t + " ";
    writeFile("info.dat", readFile("info.dat") + twin + "\n");
    std::string picks;
    for (const std::string& line : lines(examplePicksUpTo(trueEvents()[0]))) {
        picks += line + "\n";
        std::vector<std::string> t = tokens(line);
        if (t.at(1) == "QR01") picks += t[0] + " QR99 " + t[2] + " " + t[3] + " " + t[4] + " " + t[5] + "\n";
    }
    writeFile("picks.txt", picks);

    RunResult r = runQuerl({"picks.txt", "params.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    bool noEventsLine = false;
    std::vector<EventBlock> found = parseEvents(readFile("events.txt"), &noEventsLine);
    ASSERT_EQ(found.size(), 1u);
    std::map<std::string, std::string> travelTimes;
    for (const std::vector<std::string>& pick : found[0].picks) travelTimes[pick[0] + " " + pick[5]] = pick[3];
    ASSERT_EQ(travelTimes.count("QR01 P"), 1u);
    ASSERT_EQ(travelTimes.count("QR99 P"), 1u);
    EXPECT_EQ(travelTimes["QR01 P"], travelTimes["QR99 P"]);
}

// Opens a FIFO for writing once the program has it open for reading,
// without hanging when it ends before it does.
int openWriteEnd(const char* fifo, pid_t pid, const char* what)
{
    for (int attempt = 0; attempt < 6000; ++attempt) {
        int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ADD_FAILURE() << "querl ended before it opened " << what;
            return -1;
        }
        usleep(10000);
    }
    ADD_FAILURE() << "querl never opened " << what;
    return -1;
}

// The program on a pick file and params.txt, its standard output and error
// on these descriptors, with these variables set on top of the test's.
pid_t startQuerl(const char* pickFile, int outFd, int errFd,
                 const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
        execl(QUERL_BINARY, "querl", pickFile, "params.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int openedForWriting(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// What a run changed during it is given besides the change.
struct RunSetup {
    std::string paramsAppend{};
    // Files of the folder; when empty, standard output goes to /dev/null
    // and standard error only into the result.
    std::string stdoutFile{};
    std::string stderrFile{};
    // The whole example's picks from picks.txt, whose relocations write far
    // more than a pipe holds, and the change once they have begun writing
    // to a pipe on standard output that is read only after it.
    bool heldByStandardOutput = false;
};

// Picks come through a named pipe, so the run's files can be changed while
// the program runs: the first event is written before the change and the
// second is still open at the end. A run whose pick file must be a regular
// file is held instead by a pipe on its standard output that the test
// reads only after the change.
class ChangedDuringTheRun : public ::testing::Test {
protected:
    // The change comes once the run reads its picks and before the first
    // event is written.
    static void feedThroughTheFifo(pid_t pid, const std::string& picks, const std::function<void()>& change)
    {
        int fifo = openWriteEnd("picks.fifo", pid, "its pick file");
        auto send = [&fifo](const std::string& text) {
            size_t written = 0;
            while (fifo >= 0 && written < text.size()) {
                ssize_t n = write(fifo, text.data() + written, text.size() - written);
                if (n <= 0) break;
                written += static_cast<size_t>(n);
            }
        };
        // The program opens its event file after the pipe, before it reads
        // from it; a write of more than a pipe holds returns only once the
        // reading has begun. Blank lines submit nothing.
        send(std::string(1 << 20, '\n'));
        change();
        send(picks);
        if (fifo >= 0) close(fifo);
        else kill(pid, SIGKILL);
    }

    // The change comes once the first relocation's lines are in the pipe:
    // unread, a pipe holds far fewer than the run writes, so the run waits
    // for the reading long before its last relocation.
    static void changeOnceStandardOutputIsWritten(pid_t pid, int readEnd, const std::function<void()>& change)
    {
        int held = 0;
        for (int attempt = 0; attempt < 6000 && held == 0; ++attempt) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "querl ended before it wrote to standard output";
                close(readEnd);
                return;
            }
            usleep(10000);
            if (ioctl(readEnd, FIONREAD, &held) != 0) held = 0;
        }
        if (held == 0) ADD_FAILURE() << "querl never wrote to standard output";
        else change();
        char buffer[1 << 16];
        for (;;) {
            pollfd ready{readEnd, POLLIN, 0};
            if (poll(&ready, 1, 60000) <= 0) {
                kill(pid, SIGKILL);
                break;
            }
            if (read(readEnd, buffer, sizeof buffer) <= 0) break;
        }
        close(readEnd);
    }

    RunResult runChangedDuringTheRun(const std::function<void()>& change, const RunSetup& setup = RunSetup())
    {
        copyExample(exampleInputs);
        writeFile("params.txt", readFile("params.txt") + setup.paramsAppend);
        // The stations under a name of their own too, for a run told to
        // read them there.
        writeFile("stations.dat", readFile("info.dat"));
        std::vector<Hypocentre> truth = trueEvents();
        std::string picks = examplePicksUpTo(truth[1]);
        const char* pickFile = setup.heldByStandardOutput ? "picks.txt" : "picks.fifo";
        if (setup.heldByStandardOutput) copyExample({pickFile});
        else mkfifo(pickFile, 0600);
        int output[2] = {-1, -1};
        if (setup.heldByStandardOutput && pipe2(output, O_CLOEXEC) != 0) return {-1, "no pipe"};

        char errName[] = "/tmp/querl-e2e-stderr-XXXXXX";
        close(mkstemp(errName));
        const std::string errPath = setup.stderrFile.empty() ? std::string(errName) : setup.stderrFile;
        const int outFd = output[1] >= 0 ? output[1]
                                         : openedForWriting(setup.stdoutFile.empty() ? "/dev/null" : setup.stdoutFile);
        const int errFd = openedForWriting(errPath);
        const pid_t pid = startQuerl(pickFile, outFd, errFd);
        close(outFd);
        close(errFd);

        void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
        if (setup.heldByStandardOutput) changeOnceStandardOutputIsWritten(pid, output[0], change);
        else feedThroughTheFifo(pid, picks, change);
        std::signal(SIGPIPE, previous);

        int status = 0;
        waitpid(pid, &status, 0);
        RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errPath)};
        unlink(errName);
        return result;
    }
};

// The open events at the end go to the file that holds the run's earlier
// events, by its name while the name still leads there; otherwise to no
// other file: through the descriptor the run holds while that file is still
// somewhere, else nowhere, and the run is not complete.
TEST_F(ChangedDuringTheRun, FinalAppendGoesOnlyToTheFileTheRunWrote)
{
    const std::string driver = ": cannot open output file to append remaining events\n";
    const std::string gone = "querl: event file 'events.txt' is no longer the file this run wrote: ";
    const std::string lost = "; the remaining events are lost\n";
    const std::string kept = "; the remaining events were appended to the run's file where it is now\n";
    struct Case {
        const char* name;
        std::string paramsAppend;
        std::function<void()> change;
        std::string tail;
        // Where the run's two events are afterwards, if anywhere.
        const char* eventsAt;
    } cases[] = {
        {"kept", "", [] {}, "", "events.txt"},
        {"removed", "", [] { unlink("events.txt"); }, driver + gone + "it was removed" + lost, nullptr},
        {"replaced by a link to an input", "",
         [] {
             unlink("events.txt");
             symlink("info.dat", "events.txt");
         },
         driver + gone + "another file has taken its name" + lost, nullptr},
        {"renamed and another file made in its place", "",
         [] {
             rename("events.txt", "renamed.txt");
             writeFile("events.txt", "not the run's\n");
         },
         driver + gone + "another file has taken its name" + kept, "renamed.txt"},
        // Opened as any other file, it would hold the run for ever.
        {"renamed and a FIFO without a reader made in its place", "",
         [] {
             rename("events.txt", "renamed.txt");
             mkfifo("events.txt", 0644);
         },
         driver + gone + "another file has taken its name" + kept, "renamed.txt"},
        {"its folder moved and a new one made", "eventFilename: out/events.txt\n",
         [] {
             rename("out", "moved");
             mkdir("out", 0755);
         },
         driver + replacedAll(gone, "'events.txt'", "'out/events.txt'") + "it was moved away" + kept,
         "moved/events.txt"},
        {"its folder moved and a file put at its name", "eventFilename: out/events.txt\n",
         [] {
             rename("out", "moved");
             writeFile("out", "not the run's\n");
         },
         driver + replacedAll(gone, "'events.txt'", "'out/events.txt'") + "it was moved away" + kept,
         "moved/events.txt"},
        {"replaced by a directory", "",
         [] {
             unlink("events.txt");
             mkdir("events.txt", 0755);
         },
         driver + "querl: cannot open event file 'events.txt': Is a directory\n", nullptr},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        mkdir("out", 0755);
        RunResult r = runChangedDuringTheRun(tc.change, {tc.paramsAppend});
        EXPECT_EQ(r.status, tc.tail.empty() ? 0 : 1);
        ASSERT_GE(r.err.size(), tc.tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tc.tail.size()), tc.tail) << r.err;
        EXPECT_EQ(r.err.find(driver), tc.tail.empty() ? std::string::npos : r.err.size() - tc.tail.size());
        EXPECT_EQ(readFile("info.dat"), readFile(exampleFile("info.dat")));
        if (tc.eventsAt != nullptr) {
            bool noEventsLine = false;
            std::vector<EventBlock> found = parseEvents(readFile(tc.eventsAt), &noEventsLine);
            ASSERT_EQ(found.size(), 2u);
            EXPECT_TRUE(matches(found[0].origin, trueEvents()[0]));
            EXPECT_TRUE(matches(found[1].origin, trueEvents()[1]));
        }
        if (std::string(tc.name) == "removed") {
            EXPECT_FALSE(fileExists("events.txt")) << "no file is made in its place";
        }
        if (std::string(tc.name) == "renamed and another file made in its place") {
            EXPECT_EQ(readFile("events.txt"), "not the run's\n");
        }
        if (std::string(tc.name) == "its folder moved and a new one made") {
            EXPECT_FALSE(fileExists("out/events.txt"));
        }
        if (std::string(tc.name) == "its folder moved and a file put at its name") {
            EXPECT_EQ(readFile("out"), "not the run's\n");
        }
    }
}

// Start-up opened the relocation log; one that cannot be opened by a later
// relocation ends the run like a failed write of it.
TEST_F(ChangedDuringTheRun, RelocationLogThatCannotBeOpenedEndsTheRun)
{
    ScratchDir dir;
    RunResult r = runChangedDuringTheRun([] {
        unlink("loc.debug");
        mkdir("loc.debug", 0755);
    });
    EXPECT_EQ(r.status, 1);
    const std::string tail = "querl: cannot open relocation log 'loc.debug': Is a directory\n";
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

// Reads a FIFO from its making on, so that a writer neither fails to open
// it nor waits, and counts what comes through.
class FifoReader {
public:
    explicit FifoReader(const char* name)
        : fd(open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC)), reading([this] {
              for (bool last = false; !last;) {
                  last = done;
                  char buffer[4096];
                  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) count += static_cast<size_t>(n);
                  usleep(1000);
              }
          })
    {
    }
    ~FifoReader() { received(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    size_t received()
    {
        if (reading.joinable()) {
            done = true;
            reading.join();
            close(fd);
        }
        return count;
    }

private:
    int fd;
    std::atomic<bool> done{false};
    size_t count = 0;
    std::thread reading;
};

std::function<void()> linkedTo(const char* name)
{
    return [name] {
        unlink("loc.debug");
        symlink(name, "loc.debug");
    };
}

std::function<void()> hardLinkedTo(const char* name)
{
    return [name] {
        unlink("loc.debug");
        link(name, "loc.debug");
    };
}

// Each relocation opens the log by its name again, so what the name leads
// to is checked each time: a log that has become one of the run's files,
// an input, an output or a standard stream's file, or a FIFO, is written no
// byte and ends the run.
TEST_F(ChangedDuringTheRun, RelocationLogThatBecameAnotherFileEndsTheRun)
{
    const std::string log = "querl: relocation log 'loc.debug' ";
    const std::string nothing = "; nothing was written to it\n";
    const std::string stationsApart = "networkConfigFilename: stations.dat\n";
    std::unique_ptr<FifoReader> reader;
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string tail;
        const char* kept;
        RunSetup setup{};
    } cases[] = {
        {"a link to an input", linkedTo("info.dat"),
         log + "is now the same file as the station file 'info.dat'" + nothing, "info.dat"},
        {"a link to the parameter file", linkedTo("params.txt"),
         log + "is now the same file as the parameter file 'params.txt'" + nothing, "params.txt"},
        {"a link to an output", linkedTo("events.txt"),
         log + "is now the same file as the event file 'events.txt'" + nothing, nullptr},
        {"a hard link to an output", hardLinkedTo("unusedpicks.txt"),
         log + "is now the same file as the unused-pick file 'unusedpicks.txt'" + nothing, nullptr},
        {"a link to the pick file", linkedTo("picks.txt"),
         log + "is now the same file as the pick file 'picks.txt'" + nothing, "picks.txt", {"", "", "", true}},
        {"a hard link to the station file", hardLinkedTo("stations.dat"),
         log + "is now the same file as the station file 'stations.dat'" + nothing, "stations.dat",
         {stationsApart}},
        {"a link to the HYPO71 station file", linkedTo("info.dat"),
         log + "is now the same file as the HYPO71 station file 'info.dat'" + nothing, "info.dat", {stationsApart}},
        {"a hard link to the velocity model", hardLinkedTo("velmod.hdr"),
         log + "is now the same file as the velocity model 'velmod.hdr'" + nothing, "velmod.hdr"},
        {"a link to the HYPO71 log", linkedTo("hypo71.log"),
         log + "is now the same file as the HYPO71 log 'hypo71.log'" + nothing, nullptr},
        {"a hard link to the latency error file", hardLinkedTo("latency_error.txt"),
         log + "is now the same file as the latency error file 'latency_error.txt'" + nothing, nullptr},
        {"a link to standard output's file", linkedTo("stdout.txt"),
         log + "is now the same file as standard output" + nothing, nullptr, {"", "stdout.txt"}},
        {"a hard link to standard error's file", hardLinkedTo("stderr.txt"),
         log + "is now the same file as standard error" + nothing, nullptr, {"", "", "stderr.txt"}},
        {"a FIFO",
         [] {
             unlink("loc.debug");
             mkfifo("loc.debug", 0644);
         },
         log + "is a FIFO, not a regular file or a character device\n", nullptr},
        {"a FIFO with a reader",
         [&reader] {
             unlink("loc.debug");
             mkfifo("loc.debug", 0644);
             reader = std::make_unique<FifoReader>("loc.debug");
         },
         log + "is a FIFO, not a regular file or a character device\n", nullptr},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        writeFile("loc.debug", "");
        std::string keptBefore;
        RunResult r = runChangedDuringTheRun(
            [&tc, &keptBefore] {
                if (tc.kept != nullptr) keptBefore = readFile(tc.kept);
                tc.change();
            },
            tc.setup);
        EXPECT_EQ(r.status, 1);
        ASSERT_GE(r.err.size(), tc.tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tc.tail.size()), tc.tail) << r.err;
        if (tc.kept != nullptr) {
            EXPECT_FALSE(keptBefore.empty());
            EXPECT_EQ(readFile(tc.kept), keptBefore);
        }
        // The log's iteration lines begin so; no output holds one.
        for (const std::string& output : {std::string("events.txt"), std::string("unusedpicks.txt"),
                                          std::string("latency_error.txt"), std::string("hypo71.log"),
                                          tc.setup.stdoutFile, tc.setup.stderrFile}) {
            if (!output.empty()) {
                EXPECT_EQ(readFile(output).find("A:"), std::string::npos) << output;
            }
        }
        if (reader != nullptr) {
            EXPECT_EQ(reader->received(), 0u) << "bytes through the FIFO";
            reader.reset();
        }
    }
}

// A run of these picks with the example's other inputs in the working
// directory.
void writeRun(const std::string& picks)
{
    copyExample(exampleInputs);
    writeFile("picks.txt", picks);
}

std::string loneRunLog(const std::string& picks)
{
    ScratchDir dir;
    writeRun(picks);
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile("loc.debug");
}

// A terminal takes the log more slowly than a relocation writes it: the
// writes wait for it, and it gets every byte.
TEST(QuerlRelocationLog, TerminalThatReadsSlowlyGetsTheWholeLog)
{
    const std::string picks = readFile(exampleFile("picks.txt"));
    const std::string lone = loneRunLog(picks);
    ASSERT_GT(lone.size(), 200000u) << "more than a terminal holds";
    ScratchDir dir;
    writeRun(picks);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slaveName = ptsname(master);
    // Held open, so that the terminal keeps its settings between the run's
    // opens; raw, so that it passes the bytes as they are and echoes none.
    const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios mode;
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    ASSERT_EQ(symlink(slaveName.c_str(), "loc.debug"), 0);

    std::future<RunResult> run = std::async(std::launch::async, [] { return runQuerl({"picks.txt", "params.txt"}); });
    // Nothing at first, then a little at a time; the reading goes on until
    // the run has ended, so it never waits for good.
    usleep(200000);
    std::string received;
    char buffer[1024];
    for (;;) {
        const bool ended = run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, ended ? 500 : 20) <= 0) {
            if (ended) break;
            continue;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
        usleep(200);
    }
    const RunResult r = run.get();
    close(slave);
    close(master);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(received == lone) << received.size() << " bytes received of " << lone.size();
}

// A run held at a point of its choosing (hold_run.c) until release(), its
// standard output on /dev/null and its standard error kept for err().
class HeldRun {
public:
    HeldRun(const char* pickFile, const std::string& at)
    {
        if (mkfifo("hold.fifo", 0600) != 0) ADD_FAILURE() << "no FIFO";
        errFd = mkstemp(errName);
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::pair<std::string, std::string>> environment = {
            {"LD_PRELOAD", QUERL_HOLD_RUN},
            {"QUERL_HOLD_FIFO", "hold.fifo"},
            {"ASAN_OPTIONS", std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0"}};
        if (!at.empty()) environment.push_back({"QUERL_HOLD_AT", at});
        const int nullFd = openedForWriting("/dev/null");
        pid = startQuerl(pickFile, nullFd, errFd, environment);
        close(nullFd);
        hold = openWriteEnd("hold.fifo", pid, "the FIFO that holds it");
    }
    ~HeldRun()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (hold >= 0) close(hold);
        close(errFd);
        unlink(errName);
    }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    bool held() const { return hold >= 0; }
    // Lets the run go on and waits for its end: its exit status, -1 when a
    // signal ended it.
    int release()
    {
        if (hold >= 0) {
            EXPECT_EQ(write(hold, "x", 1), 1);
            close(hold);
            hold = -1;
        } else {
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string err() const { return readFile(errName); }
    std::string errPath() const { return errName; }

private:
    char errName[32] = "/tmp/querl-e2e-stderr-XXXXXX";
    int errFd = -1;
    pid_t pid = -1;
    int hold = -1;
};

// Two runs in one folder that has no log: the second runs whole while the
// first is held at its first ftruncate, in its start-up once it has opened
// its files; the log then holds both runs' lines, the second's first.
TEST(QuerlRelocationLog, TwoRunsInOneFolderKeepBothLogs)
{
    const std::string picks = examplePicksUpTo(trueEvents()[1]);
    const std::string lone = loneRunLog(picks);
    ASSERT_FALSE(lone.empty());
    ScratchDir dir;
    writeRun(picks);
    HeldRun first("picks.txt", "");
    const RunResult second = runQuerl({"picks.txt", "params.txt"});
    const int firstStatus = first.release();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(firstStatus, 0) << first.err();
    const std::string both = readFile("loc.debug");
    EXPECT_TRUE(both == lone + lone) << both.size() << " bytes, of " << lone.size() << " a run";
}

// A run held just before it makes one of its missing outputs, while a
// second run runs whole in the same folder; the first is then refused (its
// pick file is missing) and gives its claims up. No file is the first's to
// remove that the second made, even one it left empty, nor one the first
// made and the second wrote: every output stays as the whole run left it.
TEST(QuerlTwoRuns, ARefusedRunRemovesNoFileTheOtherMadeOrWrote)
{
    const struct Case {
        const char* name;
        std::string picks;
        const char* heldBefore;
    } cases[] = {
        {"the other makes them all, the latency error file empty", examplePicksUpTo(trueEvents()[1]),
         "create:latency_error.txt"},
        {"the other writes the latency error file and the HYPO71 log this one made",
         readFile(exampleFile("picks.txt")), "create:events.txt"},
    };
    const std::vector<std::string> outputs = {"events.txt", "unusedpicks.txt", "latency_error.txt"};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::map<std::string, std::string> good;
        {
            ScratchDir dir;
            writeRun(tc.picks);
            ASSERT_EQ(runQuerl({"picks.txt", "params.txt"}).status, 0);
            for (const std::string& name : outputs) good[name] = readFile(name);
        }
        ScratchDir dir;
        writeRun(tc.picks);
        HeldRun refused("missing.txt", tc.heldBefore);
        ASSERT_TRUE(refused.held());
        const RunResult whole = runQuerl({"picks.txt", "params.txt"});
        EXPECT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(refused.release(), 1);
        EXPECT_EQ(refused.err(), "cannot open pick file 'missing.txt'\n: could not process picks - exiting\n");
        for (const std::string& name : outputs) {
            ASSERT_TRUE(fileExists(name)) << name;
            EXPECT_TRUE(readFile(name) == good[name]) << name;
        }
        EXPECT_EQ(readFile("hypo71.log").compare(0, 16, "*** Time stamp: "), 0);
    }
}

// The names after a refused parameter line are read only as far as the file
// reached when it was opened: a line that a writer finishes later is not
// taken, so a standard error it would name is still where the refusal goes.
TEST(QuerlParameterNames, LineFinishedAfterTheOpenIsNotTaken)
{
    ScratchDir dir;
    copyExample(exampleInputs);
    writeFile("params.txt", "bogus: 1\neventFilename: ");
    writeFile("run.err", "");
    HeldRun run("picks.txt", "fstat");
    ASSERT_TRUE(run.held());
    writeFile("params.txt", "bogus: 1\neventFilename: " + run.errPath() + "\n");
    EXPECT_EQ(run.release(), 1);
    EXPECT_EQ(run.err(), "querl: problem assigning parameter 'bogus'\n: problem with parameter file - exiting\n");
}

// The shipped network moved east by a shift, each station's longitude
// written by the given rule.
std::string movedStations(double shift, double (*written)(double lon, int station))
{
    std::string text;
    int station = 0;
    for (const std::string& line : lines(readFile(exampleFile("info.dat")))) {
        std::vector<std::string> t = tokens(line);
        char lon[32];
        std::snprintf(lon, sizeof lon, "%.4f", written(std::atof(t.at(9).c_str()) + shift, station++));
        t[9] = lon;
        for (size_t i = 0; i < t.size(); ++i) text += (i == 0 ? "" : " ") + t[i];
        text += "\n";
    }
    return text;
}

std::vector<EventBlock> exampleEventsWith(const std::string& stations)
{
    ScratchDir dir;
    copyExample({"velmod.hdr", "params.txt", "picks.txt"});
    writeFile("info.dat", stations);
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    bool noEventsLine = false;
    return parseEvents(readFile("events.txt"), &noEventsLine);
}

// A network across 180 degrees, or across 0 written in 0..360, finds the
// events of the unmoved network from the same picks. The epicentres agree to
// the written digits; the depths only to the single-precision noise that a
// network so far east has in any case (moved by 160 degrees, where it
// crosses nothing, they are already 0.13 km apart).
TEST(QuerlExample, NetworkAcrossTheCutFindsTheUnmovedEvents)
{
    struct Case {
        const char* what;
        double shift;
        double (*written)(double lon, int station);
        double westEnd;
    } cases[] = {
        {"across 180, written -180..180", 171.0, [](double lon, int) { return lon > 180.0 ? lon - 360.0 : lon; },
         -180.0},
        {"across 0, written in a mix of 0..360 and -180..180", 351.0,
         [](double lon, int station) {
             if (lon >= 360.0) lon -= 360.0;
             return station % 2 == 1 && lon > 180.0 ? lon - 360.0 : lon;
         },
         0.0},
    };
    std::vector<EventBlock> unmoved = exampleEventsWith(readFile(exampleFile("info.dat")));
    ASSERT_GE(unmoved.size(), 20u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<EventBlock> moved = exampleEventsWith(movedStations(c.shift, c.written));
        ASSERT_EQ(moved.size(), unmoved.size());
        for (size_t i = 0; i < moved.size(); ++i) {
            const Hypocentre& m = moved[i].origin;
            const Hypocentre& u = unmoved[i].origin;
            SCOPED_TRACE(std::to_string(u.originTime));
            ASSERT_EQ(moved[i].picks.size(), unmoved[i].picks.size());
            for (size_t p = 0; p < moved[i].picks.size(); ++p) {
                EXPECT_EQ(moved[i].picks[p][0], unmoved[i].picks[p][0]);
                EXPECT_EQ(moved[i].picks[p][1], unmoved[i].picks[p][1]);
            }
            EXPECT_NEAR(m.originTime, u.originTime, 0.011);
            EXPECT_GE(m.lon, c.westEnd);
            EXPECT_LE(m.lon, c.westEnd + 360.0);
            Hypocentre back = m;
            back.lon = std::remainder(m.lon - c.shift, 360.0);
            back.depth = u.depth;
            EXPECT_LT(distanceKm(back, u), 0.05);
            EXPECT_NEAR(m.depth, u.depth, 0.15);
        }
    }
}

}  // namespace
