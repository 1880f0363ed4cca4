#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "alloc_failure.h"
#include "hypo71.h"
#include "querl/output_claim.h"
#include "querl/run_files.h"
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

// The example's inputs beside a previous run's outputs and HYPO71 log.
void writePreviousRun()
{
    copyExample(exampleFiles);
    writePreviousOutputs();
    writeFile("hypo71.log", "previous log\n");
}

}

// Standard output or error that is a regular file of the run is refused
// before anything is opened for writing, like any other output. The lines
// go to standard error, or to standard output when standard error is the
// file; when both are, or standard output is closed, nowhere. That holds
// however early the refusal comes: standard error on an input is refused
// before a bad parameter file is reported, and the reader's lines never
// reach an output the file would name by default. What the shell itself
// truncated is gone before the run starts.
TEST(StandardStreams, StreamThatIsAFileOfTheRunIsRefused)
{
    const std::string unknown = "foo: 1\n";
    RunOptions closedOutput = streams("run.out", false, "picks.txt", true);
    closedOutput.closed = {1};
    RunOptions closedOutputOnEvents = streams("run.out", false, "events.txt", true);
    closedOutputOnEvents.closed = {1};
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
        {"standard output closed, standard error appended to the pick file", closedOutput, "", "", "", nullptr},
        {"standard output closed, standard error appended to the event file", closedOutputOnEvents, "", "", "",
         nullptr},
        {"bad parameter file, standard error appended to it", streams("run.out", false, "params.txt", true), unknown,
         "", "querl: standard error is the same file as the parameter file 'params.txt'\n" + driver, nullptr},
        {"bad parameter file, standard error appended to the pick file",
         streams("run.out", false, "picks.txt", true), unknown, "",
         "querl: standard error is the same file as the pick file 'picks.txt'\n" + driver, nullptr},
        {"bad parameter file, standard error appended to the event file it names by default",
         streams("run.out", false, "events.txt", true), unknown, "",
         "querl: problem assigning parameter 'foo'\n: problem with parameter file - exiting\n", nullptr},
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

// A standard output open only for reading could take none of the locator's
// lines: it is refused like a closed one, before any file is touched.
TEST(StandardStreams, OutputOpenOnlyForReadingIsRefused)
{
    for (const char* from : {"/dev/null", "run.out"}) {
        SCOPED_TRACE(from);
        ScratchDir dir;
        copyExample(exampleFiles);
        writePreviousOutputs();
        writeFile("run.out", "kept\n");
        const std::map<std::string, std::string> before = snapshot();
        RunOptions options;
        options.stdoutPath = from;
        options.stdoutReadOnly = true;
        RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "querl: standard output is not open for writing - exiting\n");
        EXPECT_EQ(snapshot(), before);
    }
}

// A missing output is made by the name given, relative to the working
// directory, so a directory whose absolute path the user cannot walk or
// that is deeper than any path may be runs as any other, with its outputs
// missing and present.
TEST(RunFiles, WorkingDirectoryWithAnAncestorTheUserCannotSearch)
{
    const std::map<std::string, std::string>& good = goodOutputs();
    if (geteuid() != 0) GTEST_SKIP() << "no other user can be switched to";
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    ScratchDir dir;
    ASSERT_EQ(mkdir("top", 0700), 0);
    ASSERT_EQ(mkdir("top/run", 0755), 0);
    ASSERT_EQ(chown("top/run", nobody, nogroup), 0);
    ASSERT_EQ(chdir("top/run"), 0);
    copyExample(exampleFiles);
    RunOptions options;
    options.switchUser = true;
    options.uid = nobody;
    options.gid = nogroup;
    for (const char* outputs : {"missing", "present"}) {
        SCOPED_TRACE(std::string("outputs ") + outputs);
        RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
        if (r.status == 125) GTEST_SKIP() << "no other user can be switched to";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(outputsOf(outputFiles), good);
    }
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
}

TEST(RunFiles, WorkingDirectoryDeeperThanAnyPath)
{
    const std::map<std::string, std::string>& good = goodOutputs();
    ScratchDir dir;
    const std::string step(200, 'd');
    size_t depth = 0;
    for (; depth * (step.size() + 1) <= static_cast<size_t>(PATH_MAX); ++depth) {
        ASSERT_EQ(mkdir(step.c_str(), 0755), 0);
        ASSERT_EQ(chdir(step.c_str()), 0);
    }
    char here[PATH_MAX];
    ASSERT_EQ(getcwd(here, sizeof here), nullptr) << "the directory is not deep enough";
    copyExample(exampleFiles);
    for (const char* outputs : {"missing", "present"}) {
        SCOPED_TRACE(std::string("outputs ") + outputs);
        RunResult r = runQuerl({"picks.txt", "params.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(outputsOf(outputFiles), good);
    }
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
}

namespace {

// The immutable attribute, taken off again when it goes, so the scratch
// directory can be removed.
class Immutable {
public:
    explicit Immutable(const std::string& path) : fd(open(path.c_str(), O_RDONLY)) { set(true); }
    ~Immutable()
    {
        if (applied) set(false);
        if (fd >= 0) close(fd);
    }
    bool applied = false;

private:
    void set(bool on)
    {
        int flags = 0;
        if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        applied = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && on;
    }
    int fd;
};

}

// Start-up opens the relocation log as each relocation will, making it
// when missing: one that cannot be opened or made, whatever the folder's
// permissions say, is refused with the system's reason before any output
// is touched.
TEST(RelocationLog, ThatCannotBeOpenedOrMadeIsRefused)
{
    struct Case {
        const char* name;
        std::function<bool()> place;
        std::string reason;
    } cases[] = {
        {"a directory", [] { return mkdir("loc.debug", 0755) == 0; }, "Is a directory"},
        {"a dangling link into a missing directory", [] { return symlink("nodir/loc.debug", "loc.debug") == 0; },
         "No such file or directory"},
        {"a link to a name the kernel will not make", [] { return symlink("/proc/x", "loc.debug") == 0; },
         "No such file or directory"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        writePreviousRun();
        ASSERT_TRUE(tc.place());
        const std::map<std::string, std::string> before = snapshot();
        RunResult r = runQuerl({"picks.txt", "params.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "querl: cannot open relocation log 'loc.debug': " + tc.reason +
                             "\n: could not open the relocation log - exiting\n");
        EXPECT_EQ(snapshot(), before);
    }

    ScratchDir dir;
    writePreviousRun();
    writeFile("loc.debug", "previous relocations\n");
    Immutable immutable("loc.debug");
    if (!immutable.applied) return;
    const std::map<std::string, std::string> before = snapshot();
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "querl: cannot open relocation log 'loc.debug': Operation not permitted\n"
                     ": could not open the relocation log - exiting\n");
    EXPECT_EQ(snapshot(), before);
}

// A folder with no inode left, as a quota or a small tmpfs leaves it, whose
// permissions would let any file be made: the run, by an ordinary user, is
// refused at start-up with the previous run's files as they were.
TEST(RelocationLog, FolderOutOfInodesKeepsThePreviousRun)
{
    ScratchDir dir;
    ASSERT_EQ(mkdir("fs", 0777), 0);
    const std::optional<std::string> text = textFromAChild([] {
        if (!enterMountNamespace() || mount("tmpfs", "fs", "tmpfs", 0, "size=16m,nr_inodes=64,mode=0777") != 0 ||
            chdir("fs") != 0)
            _exit(125);
        writePreviousRun();
        for (const auto& file : snapshot()) chmod(file.first.c_str(), 0666);
        // Every inode taken, so that the next file made fails as it would.
        for (int n = 0;; ++n) {
            const std::string filler = ".filler" + std::to_string(n);
            const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) {
                if (errno != ENOSPC) return std::string("filling: ") + std::strerror(errno) + "\n";
                break;
            }
            close(fd);
        }
        const std::map<std::string, std::string> before = snapshot();
        RunOptions options;
        // An ordinary user, whom no privilege lets past the limit.
        options.switchUser = geteuid() == 0;
        options.uid = options.gid = 65534;
        RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
        return "status " + std::to_string(r.status) + "\n" + r.err + (snapshot() == before ? "kept\n" : "changed\n");
    });
    if (!text) GTEST_SKIP() << "no mount namespace or tmpfs mount here";
    EXPECT_EQ(*text, "status 1\n"
                    "querl: cannot open relocation log 'loc.debug': No space left on device\n"
                    ": could not open the relocation log - exiting\n"
                    "kept\n");
}

// Start-up makes a missing log, and nothing removes it: a run that
// relocates nothing leaves it empty, and so does one refused after it was
// made, since another run may be writing it by then.
TEST(RelocationLog, MadeAtStartUpAndNeverRemoved)
{
    ScratchDir dir;
    copyExample(exampleFiles);
    writeFile("picks.txt", "");
    RunResult r = runQuerl({"picks.txt", "params.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile("events.txt"), "No events found\n");
    ASSERT_TRUE(fileExists("loc.debug"));
    EXPECT_EQ(readFile("loc.debug"), "");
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
    // Made before the comparison refused the run, and kept.
    EXPECT_EQ(readFile("loc.debug"), "");
}

// The two logs are outputs like the others: compared by the files they
// are open on with each other and with the claims, so names that only a
// bound directory makes one file are refused, the files the run made are
// gone, and an earlier HYPO71 log stays as it was.
TEST(OutputClaims, LogsThatAreOneFileThroughABindMountAreRefused)
{
    struct Case {
        const char* name;
        const char* hypo71Log;
        const char* relocationLog;
        std::string params;
        std::string err;
        const char* made;
    } cases[] = {
        {"the two logs", "realdir/log", "view/log", "",
         "querl: HYPO71 log 'hypo71.log' is the same file as the relocation log 'loc.debug'\n", "realdir/log"},
        {"the event file and the relocation log", nullptr, "realdir/loc.debug", "eventFilename: view/loc.debug\n",
         "querl: event file 'view/loc.debug' is the same file as the relocation log 'loc.debug'\n",
         "realdir/loc.debug"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        copyExample(exampleFiles);
        ASSERT_EQ(mkdir("realdir", 0755), 0);
        ASSERT_EQ(mkdir("view", 0755), 0);
        writeFile("params.txt", readFile("params.txt") + tc.params);
        writePreviousOutputs();
        if (tc.hypo71Log != nullptr) ASSERT_EQ(symlink(tc.hypo71Log, "hypo71.log"), 0);
        else writeFile("hypo71.log", "previous log\n");
        ASSERT_EQ(symlink(tc.relocationLog, "loc.debug"), 0);
        const std::map<std::string, std::string> before = snapshot();
        RunOptions options;
        options.bindMounts = {{dir.path() + "/realdir", dir.path() + "/view"}};
        RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
        if (r.status == 125) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, tc.err + driver);
        EXPECT_FALSE(fileExists(tc.made));
        EXPECT_EQ(snapshot(), before);
    }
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
    const std::string goodLog = [] {
        ScratchDir dir;
        copyExample(exampleFiles);
        EXPECT_EQ(runQuerl({"picks.txt", "params.txt"}).status, 0);
        return readFile("loc.debug");
    }();
    const std::string previousLog = "from the previous run: loc.debug\n";
    // The three standard streams, the pick file, the relocation log, the
    // HYPO71 log and the three outputs; one fewer with no unused-pick file.
    struct Case {
        const char* name;
        std::string params;
        std::vector<std::string> outputs;
        long fewest;
    } cases[] = {
        {"every output", "", outputFiles, 9},
        {"no unused-pick file", "unusedPickFilename:\n", {"events.txt", "latency_error.txt"}, 8},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::map<std::string, std::string> good = [&tc] {
            ScratchDir dir;
            copyExample(exampleFiles);
            writeFile("params.txt", readFile("params.txt") + tc.params);
            EXPECT_EQ(runQuerl({"picks.txt", "params.txt"}).status, 0);
            return outputsOf(tc.outputs);
        }();
        long fewest = 0;
        for (long limit = 4; limit <= 12; ++limit) {
            SCOPED_TRACE("descriptor limit " + std::to_string(limit));
            ScratchDir dir;
            copyExample(exampleFiles);
            writeFile("params.txt", readFile("params.txt") + tc.params);
            writePreviousOutputs();
            writeFile("loc.debug", previousLog);
            const std::map<std::string, std::string> before = outputsOf(outputFiles);
            RunOptions options;
            options.openFilesLimit = limit;
            RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
            if (r.status == 0) {
                if (fewest == 0) fewest = limit;
                EXPECT_EQ(outputsOf(tc.outputs), good);
                EXPECT_EQ(readFile("loc.debug"), previousLog + goodLog);
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(fewest, 0) << "a run refused with more descriptors than one that ran";
                EXPECT_NE(r.err.find(" - exiting\n"), std::string::npos) << r.err;
                EXPECT_EQ(outputsOf(outputFiles), before) << r.err;
                EXPECT_EQ(readFile("loc.debug"), previousLog) << r.err;
            }
        }
        EXPECT_EQ(fewest, tc.fewest);
    }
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

// A claim opens without emptying and makes a missing file by the name
// given; only truncate() empties, and giving a claim up removes what it
// made unless it was kept. The stream writes through the claim's own
// descriptor.
TEST(OutputClaims, ClaimEmptiesOnlyWhenTruncatedAndRemovesOnlyWhatItMade)
{
    ScratchDir dir;
    writeFile("old.txt", "previous run\n");
    {
        OutputClaim existing;
        OutputClaim fresh;
        ASSERT_TRUE(existing.claim("old.txt"));
        ASSERT_TRUE(fresh.claim("new.txt"));
        EXPECT_EQ(readFile("old.txt"), "previous run\n");
        EXPECT_TRUE(fileExists("new.txt"));
    }
    EXPECT_EQ(readFile("old.txt"), "previous run\n");
    EXPECT_FALSE(fileExists("new.txt"));

    {
        OutputClaim kept;
        ASSERT_TRUE(kept.claim("old.txt"));
        DescriptorStream* out = kept.stream();
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(kept.truncate());
        kept.keep();
        *out << "this run\n";
        EXPECT_TRUE(kept.close());
    }
    EXPECT_EQ(readFile("old.txt"), "this run\n");

    OutputClaim missing;
    EXPECT_FALSE(missing.claim("nodir/new.txt"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(missing.stream(), nullptr);

    // A stream that cannot be made, wherever its allocations fail, says why;
    // the claim still removes its file, and no descriptor is lost or closed
    // twice.
    const int nextFree = dup(0);
    close(nextFree);
    for (size_t succeed = 0; succeed < 4; ++succeed) {
        SCOPED_TRACE(succeed);
        {
            OutputClaim unstreamed;
            bool claimed = false;
            {
                AllocFailure fail(succeed);
                claimed = unstreamed.claim("new.txt");
            }
            if (!claimed) {
                EXPECT_EQ(errno, ENOMEM);
                EXPECT_EQ(unstreamed.stream(), nullptr);
            }
        }
        EXPECT_FALSE(fileExists("new.txt"));
        const int free = dup(0);
        EXPECT_EQ(free, nextFree);
        close(free);
    }
}

// A relocation log that could hold the run, a FIFO with or without a reader
// or a socket, is refused at start-up with every file as it was: no run
// waits on it.
TEST(RelocationLog, ThatIsNeitherAFileNorACharacterDeviceIsRefused)
{
    const std::string tail = ", not a regular file or a character device\n"
                             ": could not open the relocation log - exiting\n";
    struct Case {
        const char* name;
        bool fifo;
        bool reader;
        const char* kind;
    } cases[] = {
        {"a FIFO with a reader", true, true, "a FIFO"},
        {"a FIFO without one", true, false, "a FIFO"},
        {"a socket", false, false, "a socket"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        writePreviousRun();
        int socketFd = -1;
        if (tc.fifo) {
            ASSERT_EQ(mkfifo("loc.debug", 0644), 0);
        } else {
            socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "loc.debug");
            ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        // A reader that comes back for every writer, as a log collector
        // would; it ends with the test.
        pid_t reader = -1;
        if (tc.reader) {
            reader = fork();
            if (reader == 0) {
                for (;;) {
                    int fd = open("loc.debug", O_RDONLY);
                    char buffer[4096];
                    while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
                    }
                    if (fd >= 0) close(fd);
                }
            }
        }
        const std::map<std::string, std::string> before = snapshot();
        RunResult r = runQuerl({"picks.txt", "params.txt"});
        if (reader > 0) {
            kill(reader, SIGKILL);
            waitpid(reader, nullptr, 0);
        }
        if (socketFd >= 0) close(socketFd);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("querl: relocation log 'loc.debug' is ") + tc.kind + tail);
        EXPECT_EQ(snapshot(), before);
    }
}

// The HYPO71 log's time stamp is the first thing a run writes: one that
// cannot be written ends the run with the other outputs and the relocation
// log as they were, and what the claims made is gone; a relocation log that
// start-up made stays, empty.
TEST(OutputClaims, Hypo71StampThatCannotBeWrittenLeavesTheOtherOutputsAlone)
{
    struct Case {
        const char* name;
        bool previousOutputs;
        long fileSizeLimit;
        std::string reason;
    } cases[] = {
        {"on a full device, earlier outputs", true, 0, "No space left on device"},
        {"on a full device, no earlier outputs", false, 0, "No space left on device"},
        {"past the file-size limit", true, 8, "File too large"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        copyExample(exampleFiles);
        if (tc.previousOutputs) {
            writePreviousOutputs();
            writeFile("loc.debug", "from the previous run: loc.debug\n");
        }
        if (tc.fileSizeLimit == 0) ASSERT_EQ(symlink("/dev/full", "hypo71.log"), 0);
        else writeFile("hypo71.log", "previous log\n");
        std::map<std::string, std::string> expected = snapshot();
        // The limit cuts the stamp and the line on standard error alike.
        if (tc.fileSizeLimit != 0) expected["./hypo71.log"] = "*** Time";
        if (!tc.previousOutputs) expected["./loc.debug"] = "";
        RunOptions options;
        options.fileSizeLimit = tc.fileSizeLimit;
        RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
        EXPECT_EQ(r.status, 1);
        const std::string line = "querl: cannot write HYPO71 log 'hypo71.log': " + tc.reason + "\n";
        EXPECT_EQ(r.err, tc.fileSizeLimit == 0 ? line : line.substr(0, tc.fileSizeLimit));
        EXPECT_TRUE(snapshot() == expected);
    }
}

// A missing output is made where the system would make it: an empty name is
// no file, and a chain of links is followed as far as the kernel follows one.
TEST(OutputClaims, MissingOutputsAreMadeAsTheSystemMakesThem)
{
    const std::string latency = "LatencyCheck::create: cannot open latency error file '";
    const std::string exiting = ": could not open latency error file - exiting\n";
    struct Case {
        const char* name;
        int links;
        std::string err;
    } cases[] = {
        {"an empty name", -1, latency + "': No such file or directory\n" + exiting},
        {"forty links", 40, ""},
        {"forty-one links", 41, latency + "link41': Too many levels of symbolic links\n" + exiting},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        copyExample(exampleFiles);
        std::string name;
        std::string previous = "latency.txt";
        for (int n = 1; n <= tc.links; ++n) {
            name = "link" + std::to_string(n);
            ASSERT_EQ(symlink(previous.c_str(), name.c_str()), 0);
            previous = name;
        }
        writeFile("params.txt", readFile("params.txt") + "latencyFilename: " + name + "\n");
        RunResult r = runQuerl({"picks.txt", "params.txt"});
        EXPECT_EQ(r.status, tc.err.empty() ? 0 : 1);
        if (tc.err.empty()) {
            EXPECT_EQ(readFile("latency.txt"), goodOutputs().at("latency_error.txt"));
        } else {
            EXPECT_EQ(r.err, tc.err);
            EXPECT_FALSE(fileExists("latency.txt"));
        }
    }
}

// Refusal lines never go where they cannot be written: a standard error
// open only for reading sends them to standard output.
TEST(StandardStreams, ErrorOpenOnlyForReadingSendsRefusalsToStandardOutput)
{
    struct Case {
        const char* name;
        std::string params;
        std::string out;
    } cases[] = {
        {"a refused parameter file", "foo: 1\n",
         "querl: problem assigning parameter 'foo'\n: problem with parameter file - exiting\n"},
        {"a clash of names", "unusedPickFilename: events.txt\n",
         "querl: unused-pick file 'events.txt' is the same file as the event file 'events.txt'\n" + driver},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScratchDir dir;
        copyExample(exampleFiles);
        writeFile("params.txt", readFile("params.txt") + tc.params);
        writeFile("run.err", "kept\n");
        RunOptions options;
        options.stdoutPath = "run.out";
        options.stderrPath = "run.err";
        options.stderrReadOnly = true;
        RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(readFile("run.out"), tc.out);
        EXPECT_EQ(readFile("run.err"), "kept\n");
    }
}

// Standard error open only for reading on the relocation log takes no
// line of the run, so it is no file the log must be kept from: the run goes
// whole and the log takes every relocation.
TEST(StandardStreams, ErrorOpenOnlyForReadingOnTheLogRunsWhole)
{
    const std::string goodLog = [] {
        ScratchDir dir;
        copyExample(exampleFiles);
        EXPECT_EQ(runQuerl({"picks.txt", "params.txt"}).status, 0);
        return readFile("loc.debug");
    }();
    ScratchDir dir;
    copyExample(exampleFiles);
    writeFile("loc.debug", "");
    RunOptions options;
    options.stdoutPath = "run.out";
    options.stderrPath = "loc.debug";
    options.stderrReadOnly = true;
    RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(outputsOf(outputFiles), goodOutputs());
    EXPECT_TRUE(readFile("loc.debug") == goodLog);
}

// With standard error closed, the lines of a pick line that ends the run
// reach standard output.
TEST(StandardStreams, ClosedErrorSendsThePickReadersEndToStandardOutput)
{
    ScratchDir dir;
    copyExample(exampleFiles);
    writeFile("picks.txt", "1622505901.972 QR08 AIC P 1 U extra\n");
    RunOptions options;
    options.stdoutPath = "run.out";
    options.closed = {2};
    RunResult r = runQuerl({"picks.txt", "params.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile("run.out"), "pick file 'picks.txt' line 1 has more than six fields\n"
                                   "unrecognised format in pick file record...\n"
                                   ": could not process picks - exiting\n");
}

// No writer can reach an output before the comparison: the only relocation
// log kept apart from nothing is asked for by that name, only the run's
// files make one with a list, and the HYPO71 locator opens no log by name.
template <typename T, typename = void>
struct Hypo71InitialisesByName : std::false_type {};
template <typename T>
struct Hypo71InitialisesByName<T, std::void_t<decltype(Hypo71::initialise(std::declval<T>()))>> : std::true_type {};
static_assert(!std::is_default_constructible_v<RelocationLog>);
static_assert(!std::is_constructible_v<RelocationLog, std::vector<RelocationLog::KeptApart>>);
static_assert(!Hypo71InitialisesByName<std::string>::value && !Hypo71InitialisesByName<const char*>::value);

#ifdef QUERL_CHECKS
// The run's steps come in one order, each once, and none after one that
// failed: a claim once the files are compared would be neither compared nor
// emptied, one before the names are compared could overwrite an input, and
// an output appended to or closed before a comparison that passed could be
// any file.
TEST(RunFilesDeathTest, StepsOutOfOrderAbort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    copyExample(exampleFiles);
    const int picks = open("picks.txt", O_RDONLY);
    ASSERT_GE(picks, 0);
    static Querl engine;
    static LatencyCheck latency;
    static Kestrum locator;
    auto compare = [picks](RunFiles& files) { return files.compareAndHandOver(picks, engine, latency, locator); };
    // Every step up to the comparison, in order, stopping before the given
    // one; each of them must pass.
    enum Upto { NAMES, LATENCY, HYPO71, ENGINE, COMPARISON, END };
    auto stepsBefore = [&compare](RunFiles& files, Upto upto) {
        static Constants constants;
        if (!files.readParametersAndCheckStandardStreams(constants)) std::abort();
        if (upto > NAMES && !files.namesOverwriteNothing()) std::abort();
        if (upto > LATENCY && !files.claimLatencyErrorFile()) std::abort();
        if (upto > HYPO71 && !files.claimHypo71Log()) std::abort();
        if (upto > ENGINE && !files.claimEngineOutputs()) std::abort();
        if (upto > COMPARISON && !compare(files)) std::abort();
    };
    const struct Case {
        const char* name;
        std::function<void(RunFiles&)> body;
    } cases[] = {
        {"a claim before the names are compared",
         [&](RunFiles& f) { stepsBefore(f, NAMES), f.claimLatencyErrorFile(); }},
        {"the engine's outputs before the HYPO71 log",
         [&](RunFiles& f) { stepsBefore(f, HYPO71), f.claimEngineOutputs(); }},
        {"a claim repeated",
         [&](RunFiles& f) {
             stepsBefore(f, HYPO71);
             f.claimLatencyErrorFile();
         }},
        {"the comparison without the engine's outputs", [&](RunFiles& f) { stepsBefore(f, ENGINE), compare(f); }},
        {"a claim after the comparison",
         [&](RunFiles& f) { stepsBefore(f, END), f.claimLatencyErrorFile(); }},
        {"the final append before the comparison",
         [&](RunFiles& f) { stepsBefore(f, COMPARISON), f.appendOpenEventsAndClose(engine); }},
        {"the final append repeated",
         [&](RunFiles& f) {
             stepsBefore(f, END);
             if (!f.appendOpenEventsAndClose(engine)) std::abort();
             f.appendOpenEventsAndClose(engine);
         }},
        {"a step after one that failed",
         [&](RunFiles& f) {
             writeFile("params.txt", readFile("params.txt") + "eventFilename: picks.txt\n");
             stepsBefore(f, NAMES);
             if (f.namesOverwriteNothing()) std::abort();
             f.claimLatencyErrorFile();
         }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_DEATH(
            {
                RunFiles files("querl", StandardStreams(), "picks.txt", "params.txt");
                tc.body(files);
            },
            "invariant broken");
    }

    // After a comparison that refused, nothing goes on: no output is handed
    // over, appended to or closed.
    ASSERT_EQ(mkdir("loc.debug", 0755), 0);
    EXPECT_DEATH(
        {
            RunFiles files("querl", StandardStreams(), "picks.txt", "params.txt");
            stepsBefore(files, COMPARISON);
            if (compare(files)) std::abort();
            files.appendOpenEventsAndClose(engine);
        },
        "invariant broken");
    close(picks);
}
#endif
