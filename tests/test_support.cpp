/*
 * Helpers for the tests' file-system and process work. ScratchDir moves the process into a fresh
 * temporary directory, and the file helpers and snapshot then work on relative paths there.
 * CaptureFd points a descriptor at a temporary file and hands back what was written. runQuerl
 * forks, redirects the standard streams, sets limits, optional bind mounts and user, then execs
 * the binary and collects its exit code and stderr. Child exit code 125 marks a setup failure,
 * which textFromAChild turns into std::nullopt.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>
#include <limits.h>

#include "querl/constants.h"

// The library's HYPO71 locator reads the driver's global parameters.
Constants constants;

// Saves the current directory, creates a unique directory and changes into it; any failure throws,
// so a test never runs in the wrong place.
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

// Returns to the saved directory before deleting, and leaves the scratch directory in place if
// that return fails.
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

// Keys are paths as the iterator gives them, starting with "./". Symlinks record their target and
// are not followed, and directories are skipped, so comparing two snapshots shows added, removed
// or changed files and links.
std::map<std::string, std::string> snapshot()
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
        const std::string name = entry.path().string();
        if (entry.is_symlink())
            files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = readFile(name);
    }
    return files;
}

// Searching resumes past the inserted text, so a replacement containing `from` cannot loop: "aa"
// with "a"→"aa" replaces at 0 and then at 2, giving "aaaa".
std::string replacedAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The pointers put into param refer to this object's streams, so it must outlive the engine's
// writes; an empty unused-pick name leaves that pointer null.
void EngineOutputs::open(Querl::Param& param)
{
    events.open(param.eventFilename);
    param.eventFile = &events;
    param.unusedPickFile = nullptr;
    if (param.unusedPickFilename.empty()) return;
    unused.open(param.unusedPickFilename);
    param.unusedPickFile = &unused;
}

void EngineOutputs::close()
{
    if (events.is_open()) events.close();
    if (unused.is_open()) unused.close();
}

// Flushing every stdio stream first sends output buffered before the capture to the old target;
// `saved` keeps a duplicate so the original can be restored.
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

// Restores the descriptor only on the first call; later calls just reread the whole file.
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

// Restores the descriptor if that has not happened yet, then deletes the temporary file.
CaptureFd::~CaptureFd()
{
    release();
    unlink(tmpName.c_str());
}

namespace {

// The program's argument vector; the strings live until the process is
// replaced.
std::vector<char*> argumentsOf(const std::vector<std::string>& args)
{
    // Static so the strings behind the returned pointers stay alive after return; each call
    // overwrites them, which spoils any argv from an earlier call.
    static std::vector<std::string> copies;
    copies = args;
    copies.insert(copies.begin(), "querl");
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

void writeProcFile(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0) return;
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

}

// As root directly, otherwise inside a user namespace that maps the user to
// root there, as unshare -Urm does.
bool enterMountNamespace()
{
    // A plain mount namespace needs privilege. The uid and gid are read before the user namespace
    // is created, because inside it they are not yet mapped. Writing "deny" to setgroups must
    // precede the gid_map write for an unprivileged process.
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        writeProcFile("/proc/self/setgroups", "deny");
        writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // Making the whole tree private keeps later bind mounts from reaching the parent namespace.
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The parent reads to end of file before waitpid, so output larger than the pipe buffer cannot
// deadlock the child. The child ends with _exit, skipping the test process's destructors and
// atexit handlers.
std::optional<std::string> textFromAChild(const std::function<std::string()>& body)
{
    int result[2];
    if (pipe(result) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        const std::string text = body();
        for (size_t written = 0; written < text.size();) {
            const ssize_t n = write(result[1], text.data() + written, text.size() - written);
            if (n <= 0) _exit(1);
            written += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(result[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(result[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Any other failing status fails the expectation but still returns the text.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return text;
}

// Unless the options name a stderr path or merge stderr into stdout, stderr goes to a temporary
// file whose content becomes the result's text.
RunResult runQuerl(const std::vector<std::string>& args, const RunOptions& options)
{
    char errName[] = "/tmp/querl-e2e-stderr-XXXXXX";
    int errFd = mkstemp(errName);
    if (errFd < 0) return {-1, "mkstemp failed"};

    pid_t pid = fork();
    if (pid == 0) {
        auto openOn = [](int fd, const std::string& path, bool appends) {
            int opened = open(path.c_str(), O_WRONLY | O_CREAT | (appends ? O_APPEND : O_TRUNC), 0644);
            if (opened < 0) _exit(126);
            if (opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        };
        auto openForReadingOn = [](int fd, const std::string& path) {
            int opened = open(path.c_str(), O_RDONLY);
            if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
            if (opened != fd) close(opened);
        };
        if (options.stdoutReadOnly) openForReadingOn(1, options.stdoutPath);
        else openOn(1, options.stdoutPath, options.stdoutAppends);
        // Duplicated only after stdout is in place, so stderr follows stdout's redirection.
        if (options.stderrToStdout) dup2(1, 2);
        else if (options.stderrReadOnly) openForReadingOn(2, options.stderrPath);
        else if (!options.stderrPath.empty()) openOn(2, options.stderrPath, options.stderrAppends);
        else dup2(errFd, 2);
        close(errFd);
        // As a shell starts a program, whatever this process does with it.
        std::signal(SIGXFSZ, SIG_DFL);
        // Soft and hard limits are set equal, so the program cannot raise its own limit.
        if (options.fileSizeLimit > 0) {
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (options.openFilesLimit > 0) {
            rlimit limit{static_cast<rlim_t>(options.openFilesLimit), static_cast<rlim_t>(options.openFilesLimit)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        // A failed namespace or mount exits 125, the setup-failure code that textFromAChild
        // reports as nullopt.
        if (!options.bindMounts.empty()) {
            if (!enterMountNamespace()) _exit(125);
            for (const auto& bind : options.bindMounts)
                if (mount(bind.first.c_str(), bind.second.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
        }
        // Only what a shell would hand on: the test's own files stay behind.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        // Supplementary groups and gid are dropped before the uid, because after setuid the
        // process can no longer change them.
        if (options.switchUser) {
            // Opened while the path to it can still be walked.
            int binary = open(QUERL_BINARY, O_RDONLY | O_CLOEXEC);
            if (binary < 0 || setgroups(0, nullptr) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0)
                _exit(125);
            for (int fd : options.closed) close(fd);
            std::vector<char*> argv = argumentsOf(args);
            fexecve(binary, argv.data(), environ);
            _exit(127);
        }
        // Closed after the redirections, right before exec, so the program starts without these
        // descriptors.
        for (int fd : options.closed) close(fd);
        std::vector<char*> argv = argumentsOf(args);
        execv(QUERL_BINARY, argv.data());
        _exit(127);
    }
    close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    // A run ended by a signal reports exit code -1.
    RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errName)};
    unlink(errName);
    return result;
}

std::string exampleFile(const std::string& name) { return std::string(QUERL_EXAMPLE_DIR) + "/" + name; }

// Each named example is copied into the current directory under the same name.
void copyExample(const std::vector<std::string>& names)
{
    for (const std::string& name : names) writeFile(name, readFile(exampleFile(name)));
}
