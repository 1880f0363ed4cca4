#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "test_support.h"

namespace {

const std::string exiting = ": problem with parameter file - exiting\n";
const std::string nul(1, '\0');

struct Refused {
    const char* kind;
    std::string line;
    std::string held;
};

// The run stops at the parameter file, so one pick will do.
void writePicks()
{
    writeFile("picks.txt", "1622505901.972 QR08 AIC P 1 U\n");
}

// Each kind of line the parameter reader stops at, as the first line of params.txt.
const std::vector<Refused>& refusedLines()
{
    static const std::vector<Refused> lines = {
        {"unknown keyword", "bogusKeyword: 1", "querl: problem assigning parameter 'bogusKeyword'\n"},
        {"refused value", "stackSpacing: 0",
         "querl: parameter file 'params.txt' line 1: stackSpacing '0' must be greater than zero\n"},
        {"record without a colon", "stackSpacing 20", "querl: unable to parse record 'stackSpacing 20\n'\n"},
        {"line too long", "#" + std::string(300, 'c'),
         "querl: parameter file 'params.txt' line 1 is longer than 254 characters\n"},
        {"NUL byte", "stackSpacing: 2" + nul + "5", "querl: parameter file 'params.txt' line 1 holds a NUL byte\n"},
    };
    return lines;
}

RunOptions errorAppendedTo(const std::string& name)
{
    RunOptions options;
    options.stdoutPath = "run.out";
    options.stderrPath = name;
    options.stderrAppends = true;
    return options;
}

}

// A file named after a refused line is as much the run's as one named before
// it: standard error on it takes none of the reader's lines, which go to
// standard output, or nowhere when standard output is on it too or closed.
TEST(ParameterNames, NameAfterARefusedLineKeepsTheLinesOutOfItsFile)
{
    struct Name {
        const char* key;
        const char* name;
        std::string content;
    } names[] = {
        {"eventFilename", "my_events.txt", "from the previous run\n"},
        {"unusedPickFilename", "my_unused.txt", "from the previous run\n"},
        {"latencyFilename", "my_latency.txt", "from the previous run\n"},
        {"networkConfigFilename", "my.dat", readFile(exampleFile("info.dat"))},
        {"velmodFilename", "my.hdr", readFile(exampleFile("velmod.hdr"))},
    };
    struct Streams {
        const char* name;
        std::function<RunOptions(const std::string&)> options;
        bool linesOnStandardOutput;
    } streams[] = {
        {"2>> file", errorAppendedTo, true},
        {">> file 2>&1",
         [](const std::string& name) {
             RunOptions options;
             options.stdoutPath = name;
             options.stdoutAppends = true;
             options.stderrToStdout = true;
             return options;
         },
         false},
        {"1>&- 2>> file",
         [](const std::string& name) {
             RunOptions options = errorAppendedTo(name);
             options.closed = {1};
             return options;
         },
         false},
    };
    for (const Name& n : names) {
        for (const Refused& r : refusedLines()) {
            for (const Streams& s : streams) {
                SCOPED_TRACE(std::string(n.key) + " after a " + r.kind + ", " + s.name);
                ScratchDir dir;
                writePicks();
                writeFile("params.txt", r.line + "\n" + n.key + ": " + n.name + "\n");
                writeFile(n.name, n.content);
                writeFile("run.out", "");
                std::map<std::string, std::string> expected = snapshot();

                RunResult got = runQuerl({"picks.txt", "params.txt"}, s.options(n.name));
                EXPECT_EQ(got.status, 1);
                if (s.linesOnStandardOutput) expected["./run.out"] = r.held + exiting;
                EXPECT_EQ(snapshot(), expected);
            }
        }
    }
}

// Every line the parameter reader holds back reaches standard output, not
// the default event file that standard error is appended to.
TEST(ParameterNames, EveryHeldLineStaysOutOfTheDefaultEventFile)
{
    struct Case {
        const char* kind;
        const char* paramFile;
        bool directory;
        std::string text;
        std::string held;
    };
    std::vector<Case> cases = {
        {"missing parameter file", "missing.txt", false, "", "querl: cannot open parameter file 'missing.txt'\n"},
        {"directory", "params.d", true, "", "querl: error reading parameter file 'params.d': Is a directory\n"},
    };
    for (const Refused& r : refusedLines()) cases.push_back({r.kind, "params.txt", false, r.line + "\n", r.held});
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.kind);
        ScratchDir dir;
        writePicks();
        if (tc.directory) mkdir(tc.paramFile, 0755);
        else if (!tc.text.empty()) writeFile(tc.paramFile, tc.text);
        writeFile("events.txt", "from the previous run\n");
        writeFile("run.out", "");
        std::map<std::string, std::string> expected = snapshot();

        RunResult got = runQuerl({"picks.txt", tc.paramFile}, errorAppendedTo("events.txt"));
        EXPECT_EQ(got.status, 1);
        expected["./run.out"] = tc.held + exiting;
        EXPECT_EQ(snapshot(), expected);
    }
}
