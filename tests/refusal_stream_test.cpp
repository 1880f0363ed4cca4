/*
 * Checks that each start-up step (velocity model loading, station reading, engine, stack and node
 * creation, OlmNLL initialisation and the HYPO71 station table) writes its refusal to the stream
 * it is handed. Small helpers wrap each step as a call taking an ostream, so one table of cases
 * can run them alike. Each case gets a freshly truncated file while descriptor 2 is captured, then
 * the test checks that the step failed, that standard error stayed empty and that the file holds
 * the expected line. A second test shows that a warning, after which creation still succeeds, goes
 * to standard error and not to the given stream.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "alloc_failure.h"
#include "hypo71/aevent.h"
#include "hypo71_support.h"
#include "kestrum/kestrum.h"
#include "olmnll.h"
#include "querl/mystation.h"
#include "querl/querl.h"
#include "querl/stack.h"
#include "querl/velmod.h"
#include "test_support.h"

// The driver hands each start-up step the stream its refusal lines go to,
// since standard error may be closed or open only for reading; warnings,
// after which the run goes on, stay on standard error.

namespace {

// The model never frees its arrays; a test model hands them back.
struct TestModel : VelMod {
    // Runs when the helper's local model leaves scope, whether create succeeded or not, so every
    // case below frees what it loaded.
    ~TestModel() override
    {
        delete[] v;
        delete[] top;
    }
};

// Every station is 1 s from every node, so no station is out of reach and reach never triggers a
// refusal.
float ttNear(const Position&, const Position&, float& angle)
{
    angle = 0.0f;
    return 1.0f;
}

// 100 s for every pair, which the engine reports as out of every node's reach with the parameters
// param sets.
float ttFar(const Position&, const Position&, float& angle)
{
    angle = 0.0f;
    return 100.0f;
}

// A NaN travel time makes creation refuse a non-finite value; its message names the model given as
// velmodFilename.
float ttNan(const Position&, const Position&, float& angle)
{
    angle = 0.0f;
    return std::numeric_limits<float>::quiet_NaN();
}

// Stations east of the frame's centre lie 1 s from every node, the others
// out of reach.
float ttEastNear(const Position&, const Position& receiver, float& angle)
{
    angle = 0.0f;
    // With the network below, B (longitude 11) lies east and A (longitude 10) west, so only A is
    // out of reach.
    return receiver.x > 0.0f ? 1.0f : 100.0f;
}

MyStation station(const std::string& code, double lon, double lat)
{
    // Elevation 0 keeps each position fixed by longitude and latitude alone.
    MyStation s;
    s.setCode(code);
    s.setLongitude(lon);
    s.setLatitude(lat);
    s.setElevation(0.0);
    return s;
}

// Shared by every engine case; A and B sit 1 degree apart in longitude.
const std::list<MyStation> network = {station("A", 10.0, 45.0), station("B", 11.0, 45.5)};

// A parameter set that passes the engine's checks for the given travel-time function. Each engine
// case changes one field to draw one refusal.
Querl::Param param(TravelTimeFunction tt, float spacing = 40.0f)
{
    Querl::Param p;
    p.ttFunc = tt;
    p.stackSpacing = spacing;
    p.stackDepth = 40.0f;
    p.stackWindow = 90.0f;
    p.associationThreshold = 2.0f;
    p.eventThreshold = 5;
    p.eventFilename = "events.txt";
    p.velmodFilename = "model.hdr";
    return p;
}

// The engine is local, so it is destroyed before the test reads the file back.
bool createEngine(const Querl::Param& p, std::ostream& out)
{
    Querl q;
    return q.create(p, network, out);
}

bool loadModel(const std::string& path, std::ostream& out)
{
    // TestModel, not VelMod, so the arrays the step loaded are freed on return.
    TestModel model;
    return model.create(path, out);
}

bool loadStations(const std::string& path, std::ostream& out)
{
    std::list<MyStation> stations;
    return inputStations(path, stations, out);
}

class RefusalStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Made once and kept for the rest of the program; later tests find it already set.
        if (kestrumObj == nullptr) kestrumObj = new Kestrum();
    }

    ScratchDir dir;
};

} // namespace

// The line is in the file as soon as the step returns, as it was on standard
// error, and standard error is left alone.
TEST_F(RefusalStream, StartUpRefusalsGoToTheStreamGiven)
{
    const std::string info = infoLine("A", "1", "2", "3");
    writeFile("one_value.hdr", "5.5 0\n6.0\n");
    writeFile("zero_velocity.hdr", "5.5 0\n0 10\n");
    // Built as a std::string so the NUL byte stays in the text; a plain literal would end at it.
    writeFile("nul.hdr", std::string("5.5 0\n6.0 3") + '\0' + "2\n");
    // Only blank lines, so the model has no layers at all.
    writeFile("blank.hdr", "\n \n");
    std::string tooMany;
    // 36 layer lines, one more than the 35 the refusal allows.
    for (int i = 0; i < 36; ++i) tooMany += "6.0 " + std::to_string(i) + "\n";
    writeFile("too_many.hdr", tooMany);
    // The directory opens but cannot be read, which gives the read-error refusals for both the
    // model and the stations.
    mkdir("a_directory", 0755);
    writeFile("fifteen.dat", info + "a b c d e f g B 1 2 3 l m n o\n");
    writeFile("latitude.dat", info + infoLine("B", "91", "2", "3"));
    writeFile("longitude.dat", info + infoLine("B", "1", "2x", "3"));
    writeFile("nul.dat", info + "a b c" + '\0' + "d\n");

    // The 100.000 s is ttFar's fixed time, and A comes first in network.
    const std::string beyondReach = "Querl::create: every station lies out of every node's reach: the least P travel "
                                    "time from a node to a station is 100.000 s (station 'A'), so no pick can join "
                                    "an event\n";
    struct Case {
        const char* name;
        std::function<bool(std::ostream&)> step;
        std::string line;
        // Only the start of the line is known: it holds figures of the machine.
        bool prefix;
    } cases[] = {
        {"model cannot be opened", [](std::ostream& o) { return loadModel("missing.hdr", o); },
         "[Querl] VelMod::create: cannot open 'missing.hdr'\n", false},
        {"model has a bad value", [](std::ostream& o) { return loadModel("zero_velocity.hdr", o); },
         "[Querl] loadVelMod: velocity model 'zero_velocity.hdr' line 2: velocity '0' must be finite and greater "
         "than zero\n",
         false},
        {"model line of one value", [](std::ostream& o) { return loadModel("one_value.hdr", o); },
         "[Querl] loadVelMod: line 2 of the velocity model holds one value, velocity and layer top expected\n", false},
        {"model line with a NUL", [](std::ostream& o) { return loadModel("nul.hdr", o); },
         "[Querl] loadVelMod: velocity model 'nul.hdr' line 2 holds a NUL byte\n", false},
        {"model cannot be read", [](std::ostream& o) { return loadModel("a_directory", o); },
         "[Querl] loadVelMod: read error in the velocity model after line 0\n", false},
        {"model without layers", [](std::ostream& o) { return loadModel("blank.hdr", o); },
         "[Querl] VelMod::create: velocity model has too few entries\n", false},
        {"model of too many layers", [](std::ostream& o) { return loadModel("too_many.hdr", o); },
         "[Querl] VelMod::create: velocity model has too many entries (36 layers, at most 35)\n", false},
        {"stations cannot be opened", [](std::ostream& o) { return loadStations("missing.dat", o); },
         "[Querl] inputStations: cannot open 'missing.dat'\n", false},
        {"stations cannot be read", [](std::ostream& o) { return loadStations("a_directory", o); },
         "[Querl] inputStations: error reading 'a_directory'\n", false},
        {"station line of 15 tokens", [](std::ostream& o) { return loadStations("fifteen.dat", o); },
         "[Querl] inputStations: incorrect number of tokens found when reading PDAS info line\n", false},
        {"station latitude out of range", [](std::ostream& o) { return loadStations("latitude.dat", o); },
         "[Querl] inputStations: 'latitude.dat' line 2: latitude '91' must lie between -90 and 90\n", false},
        {"station longitude not a number", [](std::ostream& o) { return loadStations("longitude.dat", o); },
         "[Querl] inputStations: 'longitude.dat' line 2: longitude '2x' is not a number\n", false},
        {"station line with a NUL", [](std::ostream& o) { return loadStations("nul.dat", o); },
         "[Querl] inputStations: 'nul.dat' line 2 holds a NUL byte\n", false},
        {"engine without travel times", [](std::ostream& o) { return createEngine(param(nullptr), o); },
         "Querl::create: null passed as TT function\n", false},
        {"engine without an event threshold",
         [](std::ostream& o) {
             // Starts from a passing set so that only the next change draws the refusal.
             Querl::Param p = param(ttNear);
             // Zero is below the least threshold of 1 pick.
             p.eventThreshold = 0;
             return createEngine(p, o);
         },
         "Querl::create: the event threshold must be at least 1 pick\n", false},
        {"engine without an event file",
         [](std::ostream& o) {
             Querl::Param p = param(ttNear);
             p.eventFilename.clear();
             return createEngine(p, o);
         },
         "Querl::create: no event file name specified\n", false},
        {"grid larger than the machine", [](std::ostream& o) { return createEngine(param(ttNear, 0.001f), o); },
         "Querl::create: the grid of ", true},
        {"travel times not finite", [](std::ostream& o) { return createEngine(param(ttNan), o); },
         "[Querl] velocity model 'model.hdr': the travel time from depth ", true},
        {"grid of no spacing", [](std::ostream& o) { return createEngine(param(ttNear, 0.0f), o); },
         "Stack::create: stack spacing must be greater than zero\nQuerl::create: cannot create the stack object\n",
         false},
        {"every station out of reach", [](std::ostream& o) { return createEngine(param(ttFar), o); }, beyondReach,
         false},
        {"grid without stations",
         [](std::ostream& o) {
             Stack stack;
             return stack.create(10.0f, 10.0f, ttNear, {}, o);
         },
         "Stack::create: no station positions given\n", false},
        {"grid of too many nodes",
         [](std::ostream& o) {
             Stack stack;
             // At spacing 1, two positions 1e6 apart need more nodes than the grid dimensions
             // allow.
             return stack.create(1.0f, 10.0f, ttNear, {Position(0.0f, 0.0f, 0.0f), Position(1e6f, 1e6f, 0.0f)}, o);
         },
         "Stack::create: grid dimensions out of range\n", false},
        {"grid nodes cannot be held",
         [](std::ostream& o) {
             Stack stack;
             std::list<Position> positions = {Position(0.0f, 0.0f, 0.0f)};
             // No allocation succeeds, so the node array itself cannot be made.
             AllocFailure fail(0);
             return stack.create(10.0f, 10.0f, ttNear, std::move(positions), o);
         },
         "Stack::create: memory allocation error\n", false},
        {"grid node travel times cannot be held",
         [](std::ostream& o) {
             Stack stack;
             std::list<Position> positions = {Position(0.0f, 0.0f, 0.0f)};
             // After the node array and the node's copy of the one position.
             AllocFailure fail(2);
             return stack.create(10.0f, 10.0f, ttNear, std::move(positions), o);
         },
         "StackNode::create: memory allocation error\nStack::create: could not create a stacknode\n", false},
        {"node travel times cannot be held",
         [](std::ostream& o) {
             StackNode node;
             std::list<Position> positions = {Position(0.0f, 0.0f, 0.0f)};
             // No allocation succeeds, so the node's first allocation fails.
             AllocFailure fail(0);
             return node.create(std::move(positions), ttNear, o);
         },
         "StackNode::create: memory allocation error\n", false},
        {"node without stations",
         [](std::ostream& o) {
             StackNode node;
             // An empty list of positions is refused before anything is allocated.
             return node.create({}, ttNear, o);
         },
         "StackNode::create: no station positions given\n", false},
        {"control file name too long",
         [](std::ostream& o) { return OlmNLL::initialise(std::string(1024, 'c').c_str(), o); },
         "OlmNLL::initialise: control file name longer than 1023 characters\n", false},
    };
    // Each case writes its own file, so any line one case leaves cannot pass for another's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncated so the file holds only this case's output.
        std::ofstream out("refusals.txt", std::ios::trunc);
        // Collects whatever reaches descriptor 2 during the step; release() hands it back as text.
        CaptureFd err(2);
        // Every case is a refusal, so every step must return false.
        EXPECT_FALSE(c.step(out));
        EXPECT_EQ(err.release(), "");
        const std::string written = readFile("refusals.txt");
        if (c.prefix) {
            // rfind at position 0 returns 0 only when the file starts with the expected text.
            EXPECT_EQ(written.rfind(c.line, 0), 0u) << written;
            // The one newline is the last character, so the prefix case wrote exactly one line.
            EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
        } else {
            // Exact match, which also rules out a second or repeated line.
            EXPECT_EQ(written, c.line);
        }
    }
}

TEST_F(RefusalStream, OneStationOutOfReachIsAWarningOnStandardError)
{
    std::ostringstream out;
    CaptureFd err(2);
    Querl q;
    // Only A is out of reach, and B can still take picks, so creation succeeds.
    EXPECT_TRUE(q.create(param(ttEastNear), network, out));
    // The warning names A with ttEastNear's 100 s and goes to standard error.
    EXPECT_EQ(err.release(), "Querl::create: station 'A' lies out of every node's reach: its least P travel time to "
                             "a node is 100.000 s, so its picks can join no event\n");
    // Nothing is written to the given stream, since that stream is for refusals only.
    EXPECT_EQ(out.str(), "");
}

// The locator's station table is C-style and takes a stdio stream.
TEST_F(RefusalStream, StationTableRefusalsGoToTheFileGiven)
{
    struct Case {
        const char* name;
        const char* info;
        std::string line;
    } cases[] = {
        {"no info.dat", nullptr, "[Hypo71] setupTheAEvent: cannot open 'info.dat'\n"},
        {"line of 15 tokens", "a b c d e f g X 1 2 3 l m n o\n",
         "[Hypo71] setupTheAEvent: incorrect number of tokens found when reading PDAS info line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // setupTheAEvent reads info.dat from the working directory; removing it gives the
        // cannot-open case.
        if (c.info != nullptr) writeFile("info.dat", c.info);
        else unlink("info.dat");
        // An unnamed temporary FILE*, since the C table takes a stdio stream.
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        // Zero-filled so tr_array stays null unless setup allocated it.
        AEvent table = {};
        CaptureFd err(2);
        EXPECT_FALSE(setupTheAEvent(&table, out));
        // Read under the stdio buffer, before the capture flushes every
        // stream: the line must already be in the file.
        char text[256] = {};
        ssize_t n = pread(fileno(out), text, sizeof text - 1, 0);
        EXPECT_EQ(err.release(), "");
        // A failed pread gives n of -1, which becomes an empty string, so the mismatch shows.
        EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), c.line);
        std::fclose(out);
        // Frees the table only when setup left an array behind.
        if (table.tr_array != nullptr) cleanTheAEvent(&table);
    }
}
