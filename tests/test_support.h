#ifndef QUERL_TESTS_TEST_SUPPORT_H
#define QUERL_TESTS_TEST_SUPPORT_H

#include <string>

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

#endif
