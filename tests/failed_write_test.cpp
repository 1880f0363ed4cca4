#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "querl/latency_check.h"
#include "querl/mypick.h"
#include "querl/output_failure.h"
#include "test_support.h"
#include "watched_run.h"

namespace {

const std::vector<std::string> exampleFiles = {"info.dat", "velmod.hdr", "params.txt", "picks.txt"};

size_t lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string lastLine(const std::string& text)
{
    size_t start = text.rfind('\n', text.size() < 2 ? 0 : text.size() - 2);
    return start == std::string::npos ? text : text.substr(start + 1);
}

// How far the run got, as the repeat filter's file shows it: the example
// rejects six repeats, the last of them half an hour before its last pick.
enum class Reach { NOT_SHOWN, STOPPED_IN_THE_PICKS, READ_EVERY_PICK };

}

// Every output on a full device ends the run at once with the file and the
// reason as its last line and status 1, wherever the write shows the
// failure: the flush after an event, the final append, a batch of unused
// picks, the end of the run, a rejected repeat, the close of a relocation's
// log or the locator's set-up.
TEST(FailedWrite, FullDeviceEndsTheRun)
{
    const std::string full = ": No space left on device\n";
    struct Case {
        const char* name;
        const char* output;
        const char* params;
        const char* picks;
        std::string err;
        Reach reach;
    } cases[] = {
        {"event file, an event written during the run", "events.txt", nullptr, nullptr,
         "querl: cannot write event file 'events.txt'" + full, Reach::STOPPED_IN_THE_PICKS},
        {"event file, the final append", "events.txt", nullptr, "",
         "querl: cannot write event file 'events.txt'" + full, Reach::NOT_SHOWN},
        {"unused-pick file, the last batch", "unusedpicks.txt", nullptr, nullptr,
         "querl: cannot write unused-pick file 'unusedpicks.txt'" + full, Reach::READ_EVERY_PICK},
        {"unused-pick file, a batch during the run", "unusedpicks.txt", "failed_write/params_no_events.txt", nullptr,
         "querl: cannot write unused-pick file 'unusedpicks.txt'" + full, Reach::STOPPED_IN_THE_PICKS},
        {"latency error file", "latency_error.txt", nullptr, nullptr,
         "querl: cannot write latency error file 'latency_error.txt'" + full, Reach::NOT_SHOWN},
        {"relocation log", "loc.debug", nullptr, nullptr, "querl: cannot write relocation log 'loc.debug'" + full,
         Reach::STOPPED_IN_THE_PICKS},
        {"HYPO71 log", "hypo71.log", nullptr, nullptr, "querl: cannot write HYPO71 log 'hypo71.log'" + full,
         Reach::STOPPED_IN_THE_PICKS},
        {"standard output", nullptr, nullptr, nullptr, "querl: cannot write standard output" + full,
         Reach::STOPPED_IN_THE_PICKS},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        copyExample(exampleFiles);
        if (tc.params != nullptr) writeFile("params.txt", readFile(dataFile(tc.params)));
        if (tc.picks != nullptr) writeFile("picks.txt", tc.picks);
        RunOptions options;
        if (tc.output == nullptr) options.stdoutPath = "/dev/full";
        else ASSERT_EQ(symlink("/dev/full", tc.output), 0);
        RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lastLine(r.err), tc.err) << r.err;
        EXPECT_EQ(r.err.find("querl: cannot write"), r.err.rfind("querl: cannot write")) << r.err;
        if (tc.reach != Reach::NOT_SHOWN) {
            const size_t repeats = lines(readFile("latency_error.txt"));
            if (tc.reach == Reach::READ_EVERY_PICK) EXPECT_EQ(repeats, 6u);
            else EXPECT_LT(repeats, 6u);
        }
    }
}

// Under a file-size limit the event file keeps exactly what fitted: the good
// run's file up to the limit, so every block before the one that hit it is
// whole, and nothing of a later one follows.
TEST(FailedWrite, FileSizeLimitKeepsWhatWasWrittenBefore)
{
    const long limit = 20480;
    std::string good;
    {
        ScratchDir dir;
        copyExample(exampleFiles);
        ASSERT_EQ(runQuerl({"picks.txt", "params.txt"}).status, 0);
        good = readFile("events.txt");
    }
    ASSERT_GT(good.size(), static_cast<size_t>(limit));

    ScratchDir dir;
    copyExample(exampleFiles);
    // The log outgrows every other file and goes first otherwise.
    ASSERT_EQ(symlink("/dev/null", "loc.debug"), 0);
    RunOptions options;
    options.fileSizeLimit = limit;
    RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastLine(r.err), "querl: cannot write event file 'events.txt': File too large\n") << r.err;
    EXPECT_EQ(readFile("events.txt"), good.substr(0, limit));
}

// A limit reached in the middle of the run, with SIGXFSZ at its default as a
// shell gives it, ends the run with one line for the file that hit it, the
// relocation log, which outgrows the others; every output keeps what reached
// it before.
TEST(FailedWrite, FileSizeLimitMidRunNamesTheFileThatHitIt)
{
    const long limit = 102400;
    const std::vector<std::string> outputs = {"events.txt", "unusedpicks.txt", "latency_error.txt"};
    std::map<std::string, std::string> good;
    std::string goodErr;
    {
        ScratchDir dir;
        copyExample(exampleFiles);
        RunResult r = runQuerl({"picks.txt", "params.txt"});
        ASSERT_EQ(r.status, 0);
        goodErr = r.err;
        for (const std::string& name : outputs) good[name] = readFile(name);
        good["loc.debug"] = readFile("loc.debug");
    }
    ASSERT_GT(good["loc.debug"].size(), static_cast<size_t>(limit));

    ScratchDir dir;
    copyExample(exampleFiles);
    RunOptions options;
    options.fileSizeLimit = limit;
    RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
    EXPECT_EQ(r.status, 1);
    const std::string line = "querl: cannot write relocation log 'loc.debug': File too large\n";
    ASSERT_GE(r.err.size(), line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
    EXPECT_EQ(goodErr.compare(0, r.err.size() - line.size(), r.err, 0, r.err.size() - line.size()), 0) << r.err;
    EXPECT_EQ(r.err.find("File too large"), r.err.rfind("File too large")) << r.err;
    EXPECT_EQ(readFile("loc.debug"), good["loc.debug"].substr(0, limit));
    // Events were finished and written before the log filled.
    EXPECT_FALSE(readFile("events.txt").empty());
    for (const std::string& name : outputs) {
        const std::string got = readFile(name);
        EXPECT_EQ(good[name].compare(0, got.size(), got), 0) << name;
    }
}

// A limit of 0, as ulimit -f 0 sets, refuses the run's first write, the
// HYPO71 log's time stamp: the run ends with the earlier outputs and the
// relocation log as they were, and with none of its own left behind but a
// relocation log that start-up made, empty.
TEST(FailedWrite, ZeroFileSizeLimitEndsTheRunAtTheFirstWrite)
{
    const std::vector<std::string> previous = {"events.txt", "unusedpicks.txt", "latency_error.txt", "loc.debug",
                                               "hypo71.log"};
    for (bool earlierOutputs : {true, false}) {
        SCOPED_TRACE(earlierOutputs ? "earlier outputs" : "no earlier outputs");
        ScratchDir dir;
        copyExample(exampleFiles);
        if (earlierOutputs)
            for (const std::string& name : previous) writeFile(name, "from the previous run: " + name + "\n");
        std::map<std::string, std::string> expected = snapshot();
        // The HYPO71 log is emptied before its stamp is refused.
        if (earlierOutputs) expected["./hypo71.log"] = "";
        else expected["./loc.debug"] = "";
        WatchedOptions options;
        options.fileSizeLimit = 0;
        WatchedRun r = runWatched({"picks.txt", "params.txt"}, options);
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.status, 1) << "signal " << r.signal;
        EXPECT_EQ(r.err, "querl: cannot write HYPO71 log 'hypo71.log': File too large\n");
        EXPECT_EQ(snapshot(), expected);
    }
}

// The end of the run flushes what the locator's lines left in standard
// output's buffer; a limit that only that last write crosses must still end
// the run with status 1, with what fitted in place.
TEST(FailedWrite, StandardOutputsLastBufferIsChecked)
{
    std::string good;
    {
        ScratchDir dir;
        copyExample(exampleFiles);
        RunOptions options;
        options.stdoutPath = "out.txt";
        ASSERT_EQ(runQuerl({"picks.txt", "params.txt"}, options).status, 0);
        good = readFile("out.txt");
    }
    ASSERT_FALSE(good.empty());

    ScratchDir dir;
    copyExample(exampleFiles);
    ASSERT_EQ(symlink("/dev/null", "loc.debug"), 0);
    RunOptions options;
    options.stdoutPath = "out.txt";
    options.fileSizeLimit = static_cast<long>(good.size()) - 1;
    RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastLine(r.err), "querl: cannot write standard output: File too large\n");
    EXPECT_EQ(readFile("out.txt"), good.substr(0, good.size() - 1));
}

// A rejected repeat that cannot be written ends the run at that pick, not
// at the end: the event file holds only the events finished before it.
TEST(FailedWrite, LatencyErrorFileFailsAtTheRepeat)
{
    std::string good;
    {
        ScratchDir dir;
        copyExample(exampleFiles);
        ASSERT_EQ(runQuerl({"picks.txt", "params.txt"}).status, 0);
        good = readFile("events.txt");
    }
    ScratchDir dir;
    copyExample(exampleFiles);
    ASSERT_EQ(symlink("/dev/full", "latency_error.txt"), 0);
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastLine(r.err), "querl: cannot write latency error file 'latency_error.txt': No space left on device\n");
    const std::string events = readFile("events.txt");
    EXPECT_LT(events.size(), good.size() / 2);
    EXPECT_EQ(good.compare(0, events.size(), events), 0);
}

// A failed write reaches the caller as a WriteFailure with the line main
// writes, so the engine can be tried in the test process; a failed state
// without a system error reads as an I/O error, never as "Success".
TEST(FailedWrite, ReachesTheCallerWithItsLine)
{
    EXPECT_STREQ(WriteFailure("event file", "events.txt", ENOSPC).what(),
                 "querl: cannot write event file 'events.txt': No space left on device");
    EXPECT_STREQ(WriteFailure("standard output", "", 0).what(), "querl: cannot write standard output: Input/output error");

    ScratchDir dir;
    LatencyCheck check;
    std::ofstream full("/dev/full");
    ASSERT_TRUE(check.create("/dev/full", 1.0f));
    ASSERT_TRUE(check.writeTo(&full));
    MyPick pick;
    pick.stationCode = "QR01";
    pick.pickTime = 1622505901.0;
    EXPECT_TRUE(check.testPick(pick));
    pick.pickTime += 0.5;
    try {
        check.testPick(pick);
        ADD_FAILURE() << "the repeat was written to a full device";
    } catch (const WriteFailure& failure) {
        EXPECT_STREQ(failure.what(), "querl: cannot write latency error file '/dev/full': No space left on device");
    }
}
