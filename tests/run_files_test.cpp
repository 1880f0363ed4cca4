#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "querl/output_claim.h"
#include "test_support.h"

namespace {

const std::vector<std::string> exampleFiles = {"info.dat", "velmod.hdr", "params.txt", "picks.txt"};
const std::vector<std::string> outputFiles = {"events.txt", "unusedpicks.txt", "latency_error.txt"};
const std::string driver = ": an output file would overwrite an input or another output - exiting\n";

std::map<std::string, std::string> outputsOf(const std::vector<std::string>& names)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : names) files[name] = readFile(name);
    return files;
}

// The three outputs of the example run as it should be.
const std::map<std::string, std::string>& goodOutputs()
{
    static const std::map<std::string, std::string> good = [] {
        ScratchDir dir;
        copyExample(exampleFiles);
        EXPECT_EQ(runQuerl({"picks.txt", "params.txt"}).status, 0);
        return outputsOf(outputFiles);
    }();
    return good;
}

RunOptions streams(const std::string& out, bool outAppends, const std::string& err = "", bool errAppends = false)
{
    RunOptions options;
    options.stdoutPath = out;
    options.stdoutAppends = outAppends;
    options.stderrPath = err;
    options.stderrAppends = errAppends;
    return options;
}

void writePreviousOutputs()
{
    for (const std::string& name : outputFiles) writeFile(name, "from the previous run: " + name + "\n");
}

}

// Standard output or error that is a regular file of the run is refused
// before anything is opened for writing, like any other output. The lines
// go to standard error, or to standard output when standard error is the
// file; when both are, nowhere. What the shell itself truncated is gone
// before the run starts.
TEST(StandardStreams, StreamThatIsAFileOfTheRunIsRefused)
{
    struct Case {
        const char* name;
        RunOptions options;
        std::string params;
        std::string err;
        std::string out;
        const char* truncatedByShell;
    } cases[] = {
        {"standard output to the event file", streams("events.txt", false), "",
         "querl: standard output is the same file as the event file 'events.txt'\n" + driver, "", "events.txt"},
        {"standard output appended to the pick file", streams("picks.txt", true), "",
         "querl: standard output is the same file as the pick file 'picks.txt'\n" + driver, "", nullptr},
        {"standard output appended to the HYPO71 log", streams("hypo71.log", true), "",
         "querl: standard output is the same file as the HYPO71 log 'hypo71.log'\n" + driver, "", nullptr},
        {"event file named as standard output", streams("run.out", false), "eventFilename: /dev/stdout\n",
         "querl: standard output is the same file as the event file '/dev/stdout'\n" + driver, "", "run.out"},
        {"standard error to the unused-pick file", streams("run.out", false, "unusedpicks.txt"), "", "",
         "querl: standard error is the same file as the unused-pick file 'unusedpicks.txt'\n" + driver,
         "unusedpicks.txt"},
        {"both appended to the pick file", streams("picks.txt", true, "picks.txt", true), "", "", "", nullptr},
    };
    for (Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        copyExample(exampleFiles);
        writeFile("params.txt", readFile("params.txt") + tc.params);
        writePreviousOutputs();
        writeFile("hypo71.log", "previous log\n");
        writeFile("run.out", "");
        std::map<std::string, std::string> expected = snapshot();
        if (tc.truncatedByShell != nullptr) expected[std::string("./") + tc.truncatedByShell] = "";

        RunResult r = runQuerl({"picks.txt", "params.txt"}, tc.options);
        EXPECT_EQ(r.status, 1);
        if (tc.options.stderrPath.empty()) {
            EXPECT_EQ(r.err, tc.err);
        }
        if (tc.options.stdoutPath == "run.out") {
            EXPECT_EQ(readFile("run.out"), tc.out);
        }
        expected["./run.out"] = readFile("run.out");
        EXPECT_EQ(snapshot(), expected);
    }
}

// Both streams on one file of their own is the usual way to keep a run's
// lines, and runs as if they went apart.
TEST(StandardStreams, SharedLogFileRunsAsUsual)
{
    ScratchDir dir;
    copyExample(exampleFiles);
    RunOptions options;
    options.stdoutPath = "run.log";
    options.stderrToStdout = true;
    RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(outputsOf(outputFiles), goodOutputs());
    EXPECT_NE(readFile("run.log").find("writing an event\n"), std::string::npos);
}

// A closed standard input or error takes no file of the run: the run is as
// usual. A closed standard output is refused before any file is touched.
TEST(StandardStreams, ClosedStreams)
{
    struct Case {
        const char* name;
        std::vector<int> closed;
        int status;
    } cases[] = {
        {"standard input", {0}, 0},
        {"standard error", {2}, 0},
        {"standard input and error", {0, 2}, 0},
        {"standard output", {1}, 1},
        {"all three", {0, 1, 2}, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        copyExample(exampleFiles);
        const std::map<std::string, std::string> before = snapshot();
        RunOptions options;
        options.closed = tc.closed;
        RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
        EXPECT_EQ(r.status, tc.status);
        if (tc.status == 0) {
            EXPECT_EQ(outputsOf(outputFiles), goodOutputs());
        } else {
            EXPECT_EQ(snapshot(), before);
            if (tc.closed.size() == 1) {
                EXPECT_EQ(r.err, "querl: standard output is closed - exiting\n");
            }
        }
    }
}

// Two names of one file yet to be made that only the opened file shows: a
// directory bound onto another. The second claim finds the first one's
// file, and the refusal removes what the first made.
TEST(OutputClaims, NamesOfOneNewFileThroughABindMountAreRefused)
{
    ScratchDir dir;
    copyExample(exampleFiles);
    ASSERT_EQ(mkdir("realdir", 0755), 0);
    ASSERT_EQ(mkdir("view", 0755), 0);
    writeFile("params.txt", readFile("params.txt") + "eventFilename: realdir/ev.txt\nunusedPickFilename: view/ev.txt\n");
    writeFile("latency_error.txt", "from the previous run\n");
    RunOptions options;
    options.bindMounts = {{dir.path() + "/realdir", dir.path() + "/view"}};
    RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
    if (r.status == 125) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "querl: unused-pick file 'view/ev.txt' is the same file as the event file 'realdir/ev.txt'\n" +
                         driver);
    EXPECT_FALSE(fileExists("realdir/ev.txt"));
    EXPECT_EQ(readFile("latency_error.txt"), "from the previous run\n");
}

// However few descriptors the run may have, it either runs as usual or is
// refused with the previous outputs as they were: none is truncated before
// all are open.
TEST(OutputClaims, TooFewDescriptorsLeaveTheOutputsAlone)
{
#ifdef QUERL_TEST_ASAN
    // The sanitizers' own checks take descriptors and misreport without them.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    bool refused = false;
    bool ran = false;
    for (long limit = 4; limit <= 10; ++limit) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        ScratchDir dir;
        copyExample(exampleFiles);
        writePreviousOutputs();
        const std::map<std::string, std::string> before = outputsOf(outputFiles);
        RunOptions options;
        options.openFilesLimit = limit;
        RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
        if (r.status == 0) {
            ran = true;
            EXPECT_EQ(outputsOf(outputFiles), goodOutputs());
        } else {
            refused = true;
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(" - exiting\n"), std::string::npos) << r.err;
            EXPECT_EQ(outputsOf(outputFiles), before) << r.err;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(ran);
}

// A refused start-up makes no file, also where a dangling link points; a
// claim given up removes the target it made and leaves the link.
TEST(OutputClaims, RefusedStartUpMakesNoFileAtADanglingLinksTarget)
{
    ScratchDir dir;
    copyExample(exampleFiles);
    ASSERT_EQ(mkdir("out", 0755), 0);
    ASSERT_EQ(symlink("ev.txt", "out/ev.link"), 0);
    ASSERT_EQ(mkdir("pickdir", 0755), 0);
    writeFile("params.txt", readFile("params.txt") + "eventFilename: out/ev.link\n");
    RunResult r = runQuerl({"pickdir", "params.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot read pick file 'pickdir'\n: could not process picks - exiting\n");
    EXPECT_FALSE(fileExists("out/ev.txt"));

    {
        OutputClaim claim;
        ASSERT_TRUE(claim.claim("out/ev.link"));
        EXPECT_TRUE(fileExists("out/ev.txt"));
    }
    EXPECT_FALSE(fileExists("out/ev.txt"));
    char target[64] = {};
    EXPECT_EQ(readlink("out/ev.link", target, sizeof target - 1), 6);
}
