#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"
#include "watched_run.h"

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

// A parameter file that never ends, or stalls after its refused line, is read
// no further than that line: the run ends at once with the refusal and the
// driver's line, where the names after it, or the rest of a line too long to
// take, would be waited for without end.
TEST(ParameterNames, StreamThatNeverEndsIsReadNoFurtherThanTheRefusedLine)
{
    enum Source { ENDLESS_PIPE, ENDLESS_LINE, DEVICE, HELD_FIFO };
    struct Case {
        const char* kind;
        Source source;
        std::string path;
        // Empty: the device's first line is random, so only its form is known.
        std::string refusal;
    } cases[] = {
        {"endless pipe, as <(yes bogus)", ENDLESS_PIPE, "/dev/fd/3", "querl: unable to parse record 'bogus\n'\n"},
        {"a line that never ends, from a pipe", ENDLESS_LINE, "/dev/fd/3",
         "querl: parameter file '/dev/fd/3' line 1 is longer than 254 characters\n"},
        {"/dev/urandom", DEVICE, "/dev/urandom", ""},
        {"/dev/zero", DEVICE, "/dev/zero", "querl: parameter file '/dev/zero' line 1 is longer than 254 characters\n"},
        {"FIFO whose writer holds it open", HELD_FIFO, "params.fifo",
         "querl: problem assigning parameter 'bogusKeyword'\n"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.kind);
        ScratchDir dir;
        writePicks();
        int ends[2] = {-1, -1};
        std::unique_ptr<Helper> writer;
        if (tc.source == ENDLESS_PIPE || tc.source == ENDLESS_LINE) {
            ASSERT_EQ(pipe(ends), 0);
            const std::string text = tc.source == ENDLESS_LINE ? std::string(6000, 'x') : [] {
                std::string lines;
                for (int i = 0; i < 1000; ++i) lines += "bogus\n";
                return lines;
            }();
            writer.reset(new Helper([&ends, &text] {
                while (write(ends[1], text.data(), text.size()) > 0) continue;
            }));
        } else if (tc.source == HELD_FIFO) {
            ASSERT_EQ(mkfifo(tc.path.c_str(), 0644), 0);
            writer.reset(new Helper([&tc] {
                const int fd = open(tc.path.c_str(), O_WRONLY);
                const std::string line = "bogusKeyword: 1\n";
                if (fd >= 0 && write(fd, line.data(), line.size()) > 0) pause();
            }));
        }
        WatchedOptions options;
        options.handedOn = ends[0];
        WatchedRun got = runWatched({"picks.txt", tc.path}, options);
        if (ends[0] >= 0) {
            close(ends[0]);
            close(ends[1]);
        }
        EXPECT_TRUE(got.ended) << "still reading after " << options.seconds << " s";
        if (!got.ended) continue;
        EXPECT_EQ(got.status, 1);
        if (!tc.refusal.empty()) {
            EXPECT_EQ(got.err, tc.refusal + exiting);
            continue;
        }
        const std::string& err = got.err;
        ASSERT_GT(err.size(), exiting.size());
        EXPECT_EQ(err.compare(err.size() - exiting.size(), exiting.size(), exiting), 0) << err;
        const bool refusedAsALine = err.rfind("querl: parameter file '/dev/urandom' line 1 ", 0) == 0 ||
                                    err.rfind("querl: unable to parse record '", 0) == 0 ||
                                    err.rfind("querl: problem assigning parameter '", 0) == 0;
        EXPECT_TRUE(refusedAsALine) << err;
    }
}

// A regular parameter file that another process keeps appending to after its
// refused line is read for names only as far as it reached when it was
// opened: the reader would otherwise chase the writer for ever.
TEST(ParameterNames, GrowingFileIsReadAsFarAsItReachedWhenOpened)
{
    ScratchDir dir;
    writePicks();
    // Lines the full read takes its time over, while the writer gets ahead.
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "stackDepth: 300\n";
    text += "bogusKeyword: 1\n";
    writeFile("params.txt", text);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    Helper writer([&ready] {
        // Opened before the watch is set, which its own open would wake.
        const int fd = open("params.txt", O_WRONLY | O_APPEND);
        const int watch = inotify_init();
        if (fd < 0 || watch < 0 || inotify_add_watch(watch, "params.txt", IN_OPEN) < 0) return;
        if (write(ready[1], "+", 1) != 1) return;
        // Appending starts once the program has the file open, so the size
        // it had then does not depend on how long the program took to start.
        char event[sizeof(inotify_event) + NAME_MAX + 1];
        if (read(watch, event, sizeof event) <= 0) return;
        std::string lines;
        for (int i = 0; i < 3000; ++i) lines += "eventFilename: x.txt\n";
        // Some times faster than the names are read, and never past a gigabyte.
        for (long total = 0; total < (1L << 30); total += static_cast<long>(lines.size())) {
            if (write(fd, lines.data(), lines.size()) <= 0) return;
            usleep(1000);
        }
    });
    pollfd set{ready[0], POLLIN, 0};
    const bool watching = poll(&set, 1, 20000) == 1;
    close(ready[0]);
    close(ready[1]);
    ASSERT_TRUE(watching) << "the writer never set its watch";

    WatchedRun got = runWatched({"picks.txt", "params.txt"});
    ASSERT_TRUE(got.ended) << "still reading after 20 s";
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "querl: problem assigning parameter 'bogusKeyword'\n" + exiting);
    // The program's open woke the writer, however soon the run ended.
    struct stat grown = {};
    const off_t opened = static_cast<off_t>(text.size());
    for (int waited = 0; waited < 2000 && stat("params.txt", &grown) == 0 && grown.st_size <= opened; ++waited)
        usleep(10000);
    EXPECT_GT(grown.st_size, opened) << "the writer never appended";
}
