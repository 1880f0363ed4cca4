#include "test_support.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <limits.h>

#include "querl/constants.h"

// The library's HYPO71 locator reads the driver's global parameters.
Constants constants;

ScratchDir::ScratchDir()
{
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd");
    previous = cwd;
    char tmpl[] = "/tmp/querl-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir");
}

ScratchDir::~ScratchDir()
{
    if (chdir(previous.c_str()) != 0) return;
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string dataFile(const std::string& name)
{
    return std::string(QUERL_TEST_DATA) + "/" + name;
}

CaptureFd::CaptureFd(int fd_) : fd(fd_), saved(-1), released(false)
{
    char tmpl[] = "/tmp/querl-capture-XXXXXX";
    int tmp = mkstemp(tmpl);
    if (tmp < 0) throw std::runtime_error("mkstemp");
    tmpName = tmpl;
    fflush(nullptr);
    saved = dup(fd);
    dup2(tmp, fd);
    close(tmp);
}

std::string CaptureFd::release()
{
    if (!released) {
        fflush(nullptr);
        dup2(saved, fd);
        close(saved);
        released = true;
    }
    std::string text = readFile(tmpName);
    return text;
}

CaptureFd::~CaptureFd()
{
    release();
    unlink(tmpName.c_str());
}

RunResult runQuerl(const std::vector<std::string>& args, const RunOptions& options)
{
    char errName[] = "/tmp/querl-e2e-stderr-XXXXXX";
    int errFd = mkstemp(errName);
    if (errFd < 0) return {-1, "mkstemp failed"};

    pid_t pid = fork();
    if (pid == 0) {
        int outFd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (options.fileSizeLimit > 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        std::vector<char*> argv;
        std::string name = "querl";
        argv.push_back(&name[0]);
        std::vector<std::string> copies(args);
        for (std::string& a : copies) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(QUERL_BINARY, argv.data());
        _exit(127);
    }
    close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errName)};
    unlink(errName);
    return result;
}

std::string exampleFile(const std::string& name) { return std::string(QUERL_EXAMPLE_DIR) + "/" + name; }

void copyExample(const std::vector<std::string>& names)
{
    for (const std::string& name : names) writeFile(name, readFile(exampleFile(name)));
}
