/*
 * Checks the memory of failed relocations, whose key is built from an event with its picks, the P
 * and S residual cut-offs and the event threshold. Any one-field change must miss, identical
 * inputs must hit even with a NaN residual, and entries are forgotten by the age of their picks
 * and by entry or byte capacity, oldest first. Whole engine runs made through runIn and wholeRun
 * then compare a zero capacity against the standard capacity, byte for byte in each output file,
 * with and without a file-size limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "kestrum/kestrum.h"
#include "querl/constants.h"
#include "querl/failed_relocations.h"
#include "querl/latency_check.h"
#include "querl/mystation.h"
#include "querl/output_failure.h"
#include "querl/querl.h"
#include "querl/relocation_log.h"
#include "querl/traveltime1d.h"
#include "querl/velmod.h"
#include "test_support.h"

namespace {

// Everything a key is built from; key() passes all four parts, so an edit to any of them reaches
// the key.
struct Inputs {
    Torv::Event event;
    float pCut = 2.0f;
    float sCut = 3.0f;
    unsigned int threshold = 3;

    FailedRelocations::Key key() const { return FailedRelocations::Key(event, pCut, sCut, threshold); }
};

// Every field is given a value away from its default, so each edit in changes moves a value the
// stored key actually holds; the trial origin time sits five seconds before the pick.
MyPick pickAt(const std::string& station, double time, int index)
{
    MyPick pick(station, time, "P", "AIC", POLARITY_POSITIVE, 1);
    pick.index = index;
    pick.originTime = time - 5.0;
    pick.timeResidual = 0.0f;
    pick.relocatedWeight = 1111.0f;
    pick.distance = 12.5f;
    pick.azimuth = 45.0f;
    pick.originalPhaseHint = "P";
    return pick;
}

// Four picks one second apart with consecutive indices, e.g. sampleInputs(200.0, 10) gives picks
// at 200 to 203 with indices 10 to 13 and an event origin time of 195; a different firstIndex
// gives a distinct key at the same times.
Inputs sampleInputs(double firstPickTime = 1000.0, int firstIndex = 0)
{
    Inputs in;
    in.event.originTime = firstPickTime - 5.0;
    in.event.location = Position(1.0f, 2.0f, -10.0f);
    in.event.error = Position(0.5f, 0.5f, 1.0f);
    in.event.rms = 0.25f;
    in.event.gap = 90.0f;
    in.event.numberP = 3;
    in.event.numberS = 1;
    for (int i = 0; i < 4; ++i)
        in.event.pickList.push_back(pickAt("ST" + std::to_string(i), firstPickTime + i, firstIndex + i));
    return in;
}

// One piece per sink; the summary piece's step count of 7 is what the hit check reads back.
Kestrum::Writes sampleWrites(const std::string& tag)
{
    Kestrum::Writes writes;
    writes.pieces.push_back({Kestrum::Writes::Sink::LOG, "log " + tag + "\n", {}});
    writes.pieces.push_back({Kestrum::Writes::Sink::STANDARD_OUTPUT, "out " + tag + "\n", {}});
    writes.pieces.push_back({Kestrum::Writes::Sink::LOG_SUMMARY, "", {1.5, 2.0f, 3.0f, -4.0f, 1, 7}});
    return writes;
}

// Needs at least two picks in the list.
MyPick& secondPick(Inputs& in)
{
    return *std::next(in.event.pickList.begin());
}

struct Change {
    const char* what;
    std::function<void(Inputs&)> apply;
};

// Each entry edits one input by the least that still differs, e.g. a double moved by nextafter or
// a residual of -0.0f, which equals 0.0f under ==, so a key that compares values instead of bits
// would hit.
const std::vector<Change> changes = {
    {"picks in another order", [](Inputs& in) { in.event.pickList.reverse(); }},
    {"one pick fewer", [](Inputs& in) { in.event.pickList.pop_back(); }},
    {"station code", [](Inputs& in) { secondPick(in).stationCode = "XX"; }},
    {"a character moved from the station code to the phase hint",
     [](Inputs& in) {
         // Station "ST1" with hint "P" becomes "ST" with "1P", so the joined text is the same and
         // only a key that keeps the fields apart misses.
         secondPick(in).stationCode = "ST";
         secondPick(in).phaseHint = "1P";
     }},
    {"pick time by one unit in the last place",
     [](Inputs& in) { secondPick(in).pickTime = std::nextafter(secondPick(in).pickTime, 1e12); }},
    {"phase hint", [](Inputs& in) { secondPick(in).phaseHint = "S"; }},
    {"method", [](Inputs& in) { secondPick(in).methodID = "Z"; }},
    {"polarity", [](Inputs& in) { secondPick(in).polarity = POLARITY_NEGATIVE; }},
    {"trial origin time", [](Inputs& in) { secondPick(in).originTime += 0.001; }},
    {"weight", [](Inputs& in) { secondPick(in).weight = 2; }},
    {"time residual of the other sign of zero", [](Inputs& in) { secondPick(in).timeResidual = -0.0f; }},
    {"relocated weight", [](Inputs& in) { secondPick(in).relocatedWeight = 0.5f; }},
    {"distance", [](Inputs& in) { secondPick(in).distance = 13.0f; }},
    {"azimuth", [](Inputs& in) { secondPick(in).azimuth = 46.0f; }},
    {"original phase hint", [](Inputs& in) { secondPick(in).originalPhaseHint = "S"; }},
    {"index", [](Inputs& in) { secondPick(in).index = 99; }},
    {"event origin time", [](Inputs& in) { in.event.originTime += 0.001; }},
    {"event x", [](Inputs& in) { in.event.location.x += 0.5f; }},
    {"event y", [](Inputs& in) { in.event.location.y += 0.5f; }},
    {"event depth", [](Inputs& in) { in.event.location.z += 0.5f; }},
    {"event error", [](Inputs& in) { in.event.error.z += 0.5f; }},
    {"event rms", [](Inputs& in) { in.event.rms = 0.5f; }},
    {"event gap", [](Inputs& in) { in.event.gap = 180.0f; }},
    {"P count", [](Inputs& in) { in.event.numberP = 4; }},
    {"S count", [](Inputs& in) { in.event.numberS = 0; }},
    {"P residual cut-off", [](Inputs& in) { in.pCut = 2.5f; }},
    {"S residual cut-off", [](Inputs& in) { in.sCut = 3.5f; }},
    {"event threshold", [](Inputs& in) { in.threshold = 4; }},
};

// No lookup may match, so the hit counter stays at zero.
TEST(FailedRelocationsKey, AnyInputThatDiffersInOneBitMisses)
{
    FailedRelocations memory(FailedRelocations::STANDARD);
    memory.remember(sampleInputs().key(), sampleWrites("a"));
    for (const Change& change : changes) {
        Inputs in = sampleInputs();
        change.apply(in);
        EXPECT_EQ(memory.find(in.key()), nullptr) << change.what;
    }
    EXPECT_EQ(memory.hits(), 0u);
}

// NaN never equals itself under ==, so a hit here shows the key compares the stored
// representation; a fresh memory each pass keeps the hit count at one.
TEST(FailedRelocationsKey, IdenticalInputsHitEvenWithNotANumber)
{
    for (float residual : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        FailedRelocations memory(FailedRelocations::STANDARD);
        Inputs stored = sampleInputs();
        secondPick(stored).timeResidual = residual;
        memory.remember(stored.key(), sampleWrites("a"));
        Inputs again = sampleInputs();
        secondPick(again).timeResidual = residual;
        const Kestrum::Writes* writes = memory.find(again.key());
        ASSERT_NE(writes, nullptr) << residual;
        ASSERT_EQ(writes->pieces.size(), 3u);
        EXPECT_EQ(writes->pieces[0].text, "log a\n");
        EXPECT_EQ(writes->pieces[1].sink, Kestrum::Writes::Sink::STANDARD_OUTPUT);
        EXPECT_EQ(writes->pieces[2].summary.steps, 7);
        EXPECT_EQ(memory.hits(), 1u);
    }
}

// Picks run 100 to 103, 200 to 203, 300 to 303, and 400 to 402 plus 150 for the spanning event, so
// one old pick is enough to forget a whole failure.
TEST(FailedRelocations, FailuresHoldingAPickOlderThanTheCutOffAreForgotten)
{
    FailedRelocations memory(FailedRelocations::STANDARD);
    Inputs early = sampleInputs(100.0, 0);
    Inputs atCut = sampleInputs(200.0, 10);
    Inputs late = sampleInputs(300.0, 20);
    Inputs spanning = sampleInputs(400.0, 30);
    spanning.event.pickList.back().pickTime = 150.0;
    for (const Inputs* in : {&early, &atCut, &late, &spanning}) memory.remember(in->key(), sampleWrites("x"));
    ASSERT_EQ(memory.size(), 4u);
    // All four entries have the same size, so a quarter of the total is one entry's share.
    const size_t one = memory.bytes() / 4;

    // The event whose first pick is exactly 200 survives, so only picks strictly before the
    // cut-off count as older.
    memory.forgetOlderThan(200.0);
    EXPECT_EQ(memory.find(early.key()), nullptr);
    EXPECT_EQ(memory.find(spanning.key()), nullptr);
    EXPECT_NE(memory.find(atCut.key()), nullptr);
    EXPECT_NE(memory.find(late.key()), nullptr);
    EXPECT_EQ(memory.size(), 2u);
    // Forgetting releases each dropped entry's bytes exactly.
    EXPECT_EQ(memory.bytes(), 2 * one);

    // Every comparison with NaN is false, so a NaN cut-off forgets nothing.
    memory.forgetOlderThan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(memory.size(), 2u);
}

// A NaN pick time is refused at the time it would be stored, so nothing is kept.
TEST(FailedRelocations, PickTimeThatIsNotANumberIsNotKept)
{
    FailedRelocations memory(FailedRelocations::STANDARD);
    Inputs in = sampleInputs();
    secondPick(in).pickTime = std::numeric_limits<double>::quiet_NaN();
    memory.remember(in.key(), sampleWrites("a"));
    EXPECT_EQ(memory.size(), 0u);
}

// Five equal-sized failures are stored in order with indices 0, 10, 20, 30 and 40, and only the
// newest that fit in both limits may stay; e.g. a budget of two and a half entries' bytes keeps
// the last two.
TEST(FailedRelocations, CapacityForgetsTheOldestFirst)
{
    FailedRelocations measure(FailedRelocations::STANDARD);
    measure.remember(sampleInputs(0.0, 0).key(), sampleWrites("x"));
    const size_t one = measure.bytes();
    ASSERT_GT(one, 0u);

    struct Case {
        const char* what;
        FailedRelocations::Capacity capacity;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {"no entries", {0, 1u << 20}, {}},
        {"no bytes", {100, 0}, {}},
        {"fewer bytes than one failure", {100, one - 1}, {}},
        {"two entries", {2, 1u << 20}, {3, 4}},
        {"bytes for two and a half", {100, one * 5 / 2}, {3, 4}},
        {"room for all", {5, one * 5}, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        FailedRelocations memory(c.capacity);
        for (int i = 0; i < 5; ++i) memory.remember(sampleInputs(0.0, 10 * i).key(), sampleWrites("x"));
        std::vector<int> kept;
        for (int i = 0; i < 5; ++i)
            if (memory.find(sampleInputs(0.0, 10 * i).key()) != nullptr) kept.push_back(i);
        EXPECT_EQ(kept, c.kept) << c.what;
        // The bytes held always equal one entry's size times the count kept and never pass the
        // byte limit.
        EXPECT_EQ(memory.bytes(), one * kept.size()) << c.what;
        EXPECT_LE(memory.bytes(), c.capacity.bytes) << c.what;
    }
}

// Shared at namespace scope so runTravelTime, a plain function pointer, reads the model that
// wholeRun creates.
VelMod runModel;

// Passes the horizontal distance and the depth as -src.z to TravelTime1D, then narrows the time
// and take-off angle to float.
float runTravelTime(const Position& src, const Position& rec, float& angle)
{
    double t = 0.0;
    double ain = 0.0;
    TravelTime1D(src.pythag2d(rec), -src.z, runModel.nl - 1, runModel.v, runModel.top, t, ain);
    angle = static_cast<float>(ain);
    return static_cast<float>(t);
}

// Only "U" and "D" map to a known polarity; any other text, including an empty field, is
// undecidable.
Polarity polarityOf(const std::string& text)
{
    if (text == "U") return POLARITY_POSITIVE;
    if (text == "D") return POLARITY_NEGATIVE;
    return POLARITY_UNDECIDABLE;
}

// A whole run of the engine in the current directory, as the program makes
// it, with the memory's capacity given; the locator's lines go to the file
// "stdout" and standard error to "stderr", with no file written past
// fileSizeLimit bytes when that is not 0.
std::string wholeRun(FailedRelocations::Capacity capacity, long fileSizeLimit)
{
    std::ostringstream messages;
    Constants constants;
    if (!constants.import("querl", "params.txt", messages) || !runModel.create(constants.velmodFilename, messages))
        return "set-up refused: " + messages.str();
    std::list<MyStation> stations;
    if (!inputStations(constants.networkConfigFilename, stations, messages))
        return "stations refused: " + messages.str();

    // File descriptors 1 and 2 are pointed at files in the run directory, so stdio output from the
    // locator lands in "stdout" and "stderr".
    const int out = open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process;
    // the soft and hard limits are both set.
    if (fileSizeLimit > 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    kestrumObj = new Kestrum();
    kestrumObj->velmod = runModel;
    kestrumObj->relocationLog = RelocationLog::keptApartFromNothing();

    // The engine gets its travel times through runTravelTime and so through runModel.
    Querl::Param param = Querl::Param::from(constants, runTravelTime);
    EngineOutputs outputs;
    outputs.open(param);
    Querl querl(capacity);
    if (!querl.create(param, stations, messages)) return "engine refused: " + messages.str();
    LatencyCheck latency;
    std::ofstream latencyFile(constants.latencyFilename);
    latency.create(constants.latencyFilename, constants.latencyValue);
    latency.writeTo(&latencyFile);

    std::ifstream picks("picks.txt");
    std::string line;
    // Counts every line read, including picks the latency check rejects.
    int added = 0;
    std::string outcome = "completed";
    try {
        while (std::getline(picks, line)) {
            std::istringstream fields(line);
            std::string polarity;
            MyPick pick;
            fields >> pick.pickTime >> pick.stationCode >> pick.methodID >> pick.phaseHint >> pick.weight >> polarity;
            pick.polarity = polarityOf(polarity);
            // A pick reaches the engine only when the latency check passes it.
            if (latency.testPick(pick)) querl.addPick(pick);
            ++added;
        }
        // Open events are tidied and printed into the summary; the final fflush surfaces a failure
        // in standard output's buffered tail.
        querl.tidy();
        std::ostringstream openEvents;
        openEvents << querl;
        outcome += "\n" + openEvents.str();
        if (std::fflush(stdout) != 0) outcome = "standard output failed at the end";
    } catch (const WriteFailure& failure) {
        outcome = failure.what();
    }
    std::fflush(nullptr);
    // The replay count goes last, so callers can cut it off at the last "replays".
    return "after " + std::to_string(added) + " picks: " + outcome + "\nreplays " +
           std::to_string(querl.failedRelocations().hits()) + "\n";
}

struct RunOutputs {
    std::string summary;
    std::map<std::string, std::string> files;
};

// Pending stdio output is flushed first so none of it is written again from the child; the listed
// outputs are then read from the run directory.
RunOutputs runIn(const std::string& dir, FailedRelocations::Capacity capacity, long fileSizeLimit)
{
    std::fflush(nullptr);
    std::optional<std::string> summary = textFromAChild([&] {
        if (chdir(dir.c_str()) != 0) return std::string("no run folder");
        return wholeRun(capacity, fileSizeLimit);
    });
    RunOutputs run{summary.value_or("no child"), {}};
    for (const char* name : {"stdout", "stderr", "loc.debug", "events.txt", "unusedpicks.txt", "latency_error.txt"})
        run.files[name] = readFile(dir + "/" + name);
    return run;
}

// Creates the directory and copies the four input files the engine reads.
void copyInputs(const std::string& from, const std::string& to)
{
    ASSERT_EQ(system(("mkdir -p '" + to + "'").c_str()), 0);
    for (const char* name : {"info.dat", "velmod.hdr", "params.txt", "picks.txt"})
        writeFile(to + "/" + name, readFile(from + "/" + name));
}

// Reads the number after the last "replays "; eight is its length, e.g. "...\nreplays 12\n" gives
// 12 because stoul stops at the newline.
size_t replaysOf(const std::string& summary)
{
    return std::stoul(summary.substr(summary.rfind("replays ") + 8));
}

struct WholeRunCase {
    const char* name;
    // Empty for the shipped example.
    const char* generatorArgs;
    // The shipped example never fails the same candidate twice.
    bool repeatsFailures;
};

// Lets gtest print a case by its name.
void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.name; }

class RememberedFailures : public ::testing::TestWithParam<WholeRunCase> {};

// Against the engine that relocates every candidate again, byte for byte in
// every output, on whole runs and on runs whose files stop growing part way
// (a write that fails with EFBIG), which must end at the same write.
TEST_P(RememberedFailures, WholeRunsEqualTheRunThatRelocatesAgain)
{
    ScratchDir scratch;
    const std::string data = scratch.file("data");
    // An empty generatorArgs copies the shipped example; otherwise the generator writes a fresh
    // data set into the folder.
    if (std::string(GetParam().generatorArgs).empty()) {
        copyInputs(QUERL_EXAMPLE_DIR, data);
    } else {
        ASSERT_EQ(system(("mkdir -p '" + data + "' && '" QUERL_DAY_GENERATOR "' '" + data + "' " +
                          GetParam().generatorArgs + " > /dev/null")
                             .c_str()),
                  0);
    }

    // The first pass has limit 0, meaning no limit, and records the size of the full standard
    // output; the next two cut at one and two thirds of it, e.g. 9000 bytes gives 0, 3000 and
    // 6000.
    long whole = 0;
    for (int third : {0, 1, 2}) {
        const long limit = whole * third / 3;
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        const std::string base = scratch.file("limit-" + std::to_string(limit));
        copyInputs(data, base + "-again");
        copyInputs(data, base + "-remembered");
        // A capacity of no entries and no bytes keeps nothing, so every failed candidate is
        // relocated again and the replay count must be zero.
        const RunOutputs again = runIn(base + "-again", {0, 0}, limit);
        const RunOutputs remembered = runIn(base + "-remembered", FailedRelocations::STANDARD, limit);

        EXPECT_EQ(replaysOf(again.summary), 0u);
        if (GetParam().repeatsFailures) {
            EXPECT_GT(replaysOf(remembered.summary), 0u);
        }
        // The summaries must match up to the replay count, which is the only line allowed to
        // differ.
        EXPECT_EQ(again.summary.substr(0, again.summary.rfind("replays")),
                  remembered.summary.substr(0, remembered.summary.rfind("replays")));
        if (limit == 0) {
            ASSERT_NE(again.summary.find("completed"), std::string::npos) << again.summary;
            ASSERT_FALSE(again.files.at("loc.debug").empty());
            whole = static_cast<long>(again.files.at("stdout").size());
        } else {
            EXPECT_NE(again.summary.find("File too large"), std::string::npos) << again.summary;
        }
        // Every output file must match byte for byte between the two runs.
        for (const auto& [name, text] : again.files) EXPECT_TRUE(text == remembered.files.at(name)) << name;
    }
}

// The generated day slice repeats failures, so it also checks that the remembered run replays at
// least once.
INSTANTIATE_TEST_SUITE_P(Runs, RememberedFailures,
                         ::testing::Values(WholeRunCase{"example", "", false},
                                           WholeRunCase{"daySlice", "--events 60 --hours 0.5 --seed 11", true}),
                         [](const ::testing::TestParamInfo<WholeRunCase>& info) { return info.param.name; });

} // namespace
