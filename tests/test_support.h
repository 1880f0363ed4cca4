#ifndef QUERL_TESTS_TEST_SUPPORT_H
#define QUERL_TESTS_TEST_SUPPORT_H

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "querl/querl.h"

// Defined in builds under AddressSanitizer, by GCC's name or by clang's.
#if defined(__SANITIZE_ADDRESS__)
#define QUERL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUERL_TEST_ASAN 1
#endif
#endif

// The program and its locators write fixed-name files into the working
// directory, so every test that touches them runs in a scratch directory of
// its own; ctest runs tests in parallel.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
    std::string previous;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
std::string dataFile(const std::string& name);
// Every file under the working directory, with its content or, for a link,
// where it points.
std::map<std::string, std::string> snapshot();
std::string replacedAll(std::string text, const std::string& from, const std::string& to);

// The engine's two outputs for a test of the engine alone, opened by the
// names its settings give and emptied, as a run hands them over; no
// unused-pick file when it has no name.
class EngineOutputs {
public:
    void open(Querl::Param& param);
    void close();

private:
    std::ofstream events;
    std::ofstream unused;
};

// Captures what the code under test writes to stderr or stdout.
class CaptureFd {
public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    CaptureFd(const CaptureFd&) = delete;
    CaptureFd& operator=(const CaptureFd&) = delete;
    std::string release();

private:
    int fd;
    int saved;
    std::string tmpName;
    bool released;
};

struct RunResult {
    int status;
    std::string err;
};

// Where the program's standard output (the locator's per-pick lines) and
// standard error go, and limits on what it may hold: bytes per file written
// and open descriptors, none when 0. SIGXFSZ is at its default, as a shell
// gives it, so a write past the file-size limit fails only because the
// program itself ignores the signal.
struct RunOptions {
    std::string stdoutPath = "/dev/null";
    bool stdoutAppends = false;
    // Empty: standard error is kept in RunResult::err.
    std::string stderrPath;
    bool stderrAppends = false;
    // Standard output and error on one descriptor of stdoutPath, as 2>&1.
    bool stderrToStdout = false;
    // Descriptors closed before the program starts.
    std::vector<int> closed;
    long fileSizeLimit = 0;
    long openFilesLimit = 0;
    // Standard output opened only for reading, on stdoutPath.
    bool stdoutReadOnly = false;
    // Standard error opened only for reading, on stderrPath.
    bool stderrReadOnly = false;
    // Directories bound onto others (from, onto) in a mount namespace of the
    // program's own, inside a user namespace when the test is not root; the
    // program's status is 125 when neither can be made.
    std::vector<std::pair<std::string, std::string>> bindMounts;
    // The program runs as this user and group, switched to after its
    // working directory was entered; the status is 125 when that cannot be.
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// A mount namespace of the calling process's own, whose mounts no other
// process sees; false when none can be made. Only for a forked child: the
// caller stays in it.
bool enterMountNamespace();

// Runs body in a forked child and gives back the text it returned; nothing
// when the child exits with status 125, body's way to say that what it needs
// cannot be had here. Any other end of the child is a test failure.
std::optional<std::string> textFromAChild(const std::function<std::string()>& body);

// Runs the built program in the current directory with "querl" as its name.
RunResult runQuerl(const std::vector<std::string>& args, const RunOptions& options = RunOptions());

std::string exampleFile(const std::string& name);
// Copies the shipped example's files of these names into the current directory.
void copyExample(const std::vector<std::string>& names);

#endif
