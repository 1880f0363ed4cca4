#ifndef QUERL_TESTS_WATCHED_RUN_H
#define QUERL_TESTS_WATCHED_RUN_H

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// What runQuerl cannot give: a watchdog for a run that may never end, a
// descriptor handed on, and standard error on a pipe, which a file-size
// limit of 0 leaves writable where a file would take nothing.
struct WatchedOptions {
    // Handed on as the program's descriptor 3, for a /dev/fd/3 argument.
    int handedOn = -1;
    // Bytes per file written; none when negative.
    long fileSizeLimit = -1;
    int seconds = 20;
};

struct WatchedRun {
    // False when the watchdog had to kill the program.
    bool ended = false;
    // The exit status, -1 when a signal ended the program.
    int status = -1;
    int signal = 0;
    std::string err;
};

// A process of the test's own, ended by its id when the test is done; it
// ends itself after a minute should the test die first.
class Helper {
public:
    template <typename Body>
    explicit Helper(Body body) : pid(fork())
    {
        if (pid != 0) return;
        alarm(60);
        body();
        _exit(0);
    }
    ~Helper()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

private:
    pid_t pid;
};

// Runs the built program in the current directory as runQuerl does, with
// standard output on /dev/null and SIGXFSZ at its default.
inline WatchedRun runWatched(const std::vector<std::string>& args, const WatchedOptions& options = WatchedOptions())
{
    std::vector<std::string> copies = args;
    copies.insert(copies.begin(), "querl");
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    WatchedRun run;
    int err[2];
    if (pipe(err) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
        if (options.handedOn >= 0 && dup2(options.handedOn, 3) < 0) _exit(126);
        if (options.handedOn == 3) fcntl(3, F_SETFD, 0);
        for (int fd = options.handedOn >= 0 ? 4 : 3; fd < 1024; ++fd) close(fd);
        std::signal(SIGXFSZ, SIG_DFL);
        if (options.fileSizeLimit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        execv(QUERL_BINARY, argv.data());
        _exit(127);
    }
    close(err[1]);
    if (pid < 0) {
        close(err[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    int status = 0;
    bool exited = false;
    bool drained = false;
    while (!(exited && drained)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(err[0]);
            return run;
        }
        if (!drained) {
            pollfd readable{err[0], POLLIN, 0};
            if (poll(&readable, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t got = read(err[0], buffer, sizeof buffer);
                if (got > 0) run.err.append(buffer, static_cast<size_t>(got));
                else if (got == 0 || errno != EINTR) drained = true;
            }
        } else {
            usleep(10000);
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    }
    close(err[0]);
    run.ended = true;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return run;
}

#endif
