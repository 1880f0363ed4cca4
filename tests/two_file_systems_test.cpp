#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "querl/file_identity.h"
#include "test_support.h"

namespace {

const std::string noInodeShared = "no inode number shared\n";

// Runs body in a child in whose working directory "one" and "two" are fresh
// tmpfs mounts that only it sees, and gives back what body returned; nothing
// when no namespace or mount could be made.
std::optional<std::string> onTwoFreshFileSystems(const std::function<std::string()>& body)
{
    return textFromAChild([&body] {
        if (mkdir("one", 0755) != 0 || mkdir("two", 0755) != 0 || !enterMountNamespace() ||
            mount("tmpfs", "one", "tmpfs", 0, "size=64m") != 0 || mount("tmpfs", "two", "tmpfs", 0, "size=64m") != 0)
            _exit(125);
        return body();
    });
}

ino_t inodeOf(const std::string& name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Writes the file so that it has the inode number of `other`, which is on
// another file system, making files until one gets it; false once the
// numbers pass it. Fresh tmpfs mounts number their files alike, so the
// first one mostly does.
bool writeWithInodeOf(const std::string& name, const std::string& content, const std::string& other)
{
    const ino_t wanted = inodeOf(other);
    for (int tries = 0; tries < 1000; ++tries) {
        writeFile(name, content);
        const ino_t made = inodeOf(name);
        if (made == wanted) return true;
        if (made > wanted) return false;
        // Kept, so that its number is not handed out again.
        if (rename(name.c_str(), (name + ".filler" + std::to_string(tries)).c_str()) != 0) return false;
    }
    return false;
}

std::string verdict(bool same) { return same ? "one file" : "two files"; }

}

// A file is its device and its inode: files of two file systems that share
// an inode number are two files, by name and by descriptor alike.
TEST(FileIdentity, FilesOfTwoFileSystemsWithOneInodeNumberAreTwo)
{
    ScratchDir dir;
    const std::optional<std::string> found = onTwoFreshFileSystems([] {
        writeFile("one/a.txt", "a\n");
        if (!writeWithInodeOf("two/b.txt", "b\n", "one/a.txt")) return noInodeShared;
        const int a = open("one/a.txt", O_RDONLY);
        const int b = open("two/b.txt", O_RDONLY);
        const FileIdentity byName = FileIdentity::of("one/a.txt");
        return "by name: " + verdict(byName.sameFileAs(FileIdentity::of("two/b.txt"))) +
               "\nby descriptor: " + verdict(FileIdentity::ofDescriptor(a).sameFileAs(FileIdentity::ofDescriptor(b))) +
               "\nby name and by descriptor: " + verdict(byName.sameFileAs(FileIdentity::ofDescriptor(b))) +
               "\nthe first by name and by descriptor: " + verdict(byName.sameFileAs(FileIdentity::ofDescriptor(a))) +
               "\n";
    });
    if (!found) GTEST_SKIP() << "no mount namespace or tmpfs mount here";
    if (*found == noInodeShared) GTEST_SKIP() << "the two file systems share no inode number";
    EXPECT_EQ(*found, "by name: two files\nby descriptor: two files\nby name and by descriptor: two files\n"
                      "the first by name and by descriptor: one file\n");
}

// Inputs on one file system and outputs on another, each output with the
// inode number of an input: as earlier outputs, found by name, or as files
// the run makes, found only by the files it opened. Either way the run is
// as on one file system.
TEST(RunFiles, InputsAndOutputsOnTwoFileSystemsThatShareInodeNumbersRunAsUsual)
{
    const std::vector<std::string> inputs = {"picks.txt", "params.txt", "velmod.hdr", "info.dat"};
    const std::vector<std::string> outputs = {"events.txt", "unusedpicks.txt", "latency_error.txt"};
    std::map<std::string, std::string> good;
    {
        ScratchDir dir;
        copyExample(inputs);
        ASSERT_EQ(runQuerl({"picks.txt", "params.txt"}).status, 0);
        for (const std::string& name : outputs) good[name] = readFile(name);
    }
    for (bool outputsThere : {true, false}) {
        SCOPED_TRACE(outputsThere ? "earlier outputs" : "outputs the run makes");
        ScratchDir dir;
        const std::optional<std::string> found = onTwoFreshFileSystems([&] {
            for (const std::string& name : inputs) writeFile("one/" + name, readFile(exampleFile(name)));
            writeFile("one/params.txt", readFile("one/params.txt") +
                                            "networkConfigFilename: one/info.dat\nvelmodFilename: one/velmod.hdr\n"
                                            "eventFilename: two/events.txt\nunusedPickFilename: two/unusedpicks.txt\n"
                                            "latencyFilename: two/latency_error.txt\n");
            const std::vector<std::string> written = {"events.txt", "unusedpicks.txt", "latency_error.txt",
                                                      "loc.debug", "hypo71.log"};
            for (size_t n = 0; outputsThere && n < inputs.size(); ++n)
                if (!writeWithInodeOf("two/" + written[n], "from the previous run\n", "one/" + inputs[n]))
                    return noInodeShared;
            if (symlink("one/info.dat", "info.dat") != 0 || symlink("two/loc.debug", "loc.debug") != 0 ||
                symlink("two/hypo71.log", "hypo71.log") != 0)
                return std::string("cannot link\n");

            const RunResult r = runQuerl({"one/picks.txt", "one/params.txt"});
            const bool shared = std::any_of(written.begin(), written.end(), [&inputs](const std::string& output) {
                return std::any_of(inputs.begin(), inputs.end(), [&output](const std::string& input) {
                    return inodeOf("two/" + output) == inodeOf("one/" + input);
                });
            });
            if (r.status == 0 && !shared) return noInodeShared;
            std::string text = "exit " + std::to_string(r.status) + "\n" + (r.status == 0 ? "" : r.err);
            for (const std::string& name : outputs)
                text += name + (readFile("two/" + name) == good.at(name) ? " as on one file system\n" : " differs\n");
            return text;
        });
        if (!found) GTEST_SKIP() << "no mount namespace or tmpfs mount here";
        if (*found == noInodeShared) GTEST_SKIP() << "the two file systems share no inode number";
        EXPECT_EQ(*found, "exit 0\nevents.txt as on one file system\nunusedpicks.txt as on one file system\n"
                          "latency_error.txt as on one file system\n");
    }
}

// The event file on one file system is put, during the run, behind a link
// to a file of another that has its inode number: the final append opens
// the name and finds another file, so the open events go only to the run's
// own file where it is now.
TEST(RunFiles, FinalAppendTellsAFileOfAnotherFileSystemWithTheSameInodeNumber)
{
    const std::vector<std::string> inputs = {"picks.txt", "params.txt", "velmod.hdr", "info.dat"};
    std::string good;
    {
        ScratchDir dir;
        copyExample(inputs);
        ASSERT_EQ(runQuerl({"picks.txt", "params.txt"}).status, 0);
        good = readFile("events.txt");
    }
    const std::string other = "not the run's\n";
    ScratchDir dir;
    const std::optional<std::string> found = onTwoFreshFileSystems([&] {
        copyExample(inputs);
        writeFile("params.txt", readFile("params.txt") + "eventFilename: one/events.txt\n");
        if (mkfifo("hold.fifo", 0600) != 0) return std::string("no FIFO\n");
        // Held at its first ftruncate: its files claimed and compared, and
        // none written yet.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan == nullptr ? "" : asan) + ":verify_asan_link_order=0").c_str(), 1);
        setenv("LD_PRELOAD", QUERL_HOLD_RUN, 1);
        setenv("QUERL_HOLD_FIFO", "hold.fifo", 1);
        std::atomic<bool> ended{false};
        std::string changed = "never held\n";
        std::thread change([&] {
            int hold = -1;
            while (!ended && (hold = open("hold.fifo", O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) usleep(10000);
            if (hold < 0) return;
            if (!writeWithInodeOf("two/other.txt", other, "one/events.txt")) changed = noInodeShared;
            else if (rename("one/events.txt", "one/moved.txt") != 0 || symlink("../two/other.txt", "one/events.txt") != 0)
                changed = "cannot link\n";
            else changed.clear();
            if (write(hold, "x", 1) != 1) changed += "not released\n";
            close(hold);
        });
        const RunResult r = runQuerl({"picks.txt", "params.txt"});
        ended = true;
        change.join();
        if (!changed.empty()) return changed;
        const std::string tail = "querl: event file 'one/events.txt' is no longer the file this run wrote: another "
                                 "file has taken its name; the remaining events were appended to the run's file "
                                 "where it is now\n";
        const size_t lastLine = r.err.rfind('\n', r.err.size() < 2 ? 0 : r.err.size() - 2);
        const std::string last = lastLine == std::string::npos ? r.err : r.err.substr(lastLine + 1);
        return "exit " + std::to_string(r.status) + "\n" + (last == tail ? "tail written\n" : "last line: " + last) +
               (readFile("two/other.txt") == other ? "other file unchanged\n" : "other file written\n") +
               (readFile("one/moved.txt") == good ? "every event in the run's file\n" : "the run's file differs\n");
    });
    if (!found) GTEST_SKIP() << "no mount namespace or tmpfs mount here";
    if (*found == noInodeShared) GTEST_SKIP() << "the two file systems share no inode number";
    EXPECT_EQ(*found, "exit 1\ntail written\nother file unchanged\nevery event in the run's file\n");
}
