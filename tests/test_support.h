#ifndef QUERL_TESTS_TEST_SUPPORT_H
#define QUERL_TESTS_TEST_SUPPORT_H

#include <string>
#include <vector>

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

// Where the program's standard output (the locator's per-pick lines) goes,
// and a limit in bytes on each file it writes, none when 0; SIGXFSZ is
// ignored, so a write past the limit fails instead of killing the program.
struct RunOptions {
    std::string stdoutPath = "/dev/null";
    long fileSizeLimit = 0;
};

// Runs the built program in the current directory with "querl" as its name.
RunResult runQuerl(const std::vector<std::string>& args, const RunOptions& options = RunOptions());

std::string exampleFile(const std::string& name);
// Copies the shipped example's files of these names into the current directory.
void copyExample(const std::vector<std::string>& names);

#endif
