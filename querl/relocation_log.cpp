#include "querl/relocation_log.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "querl/output_failure.h"
#include "querl/run_file_names.h"

namespace {

const char* const NAME = runFileName::RELOCATION_LOG;

// What an opened file is when it cannot be the log; null when it can be.
const char* unfitKindOf(const struct stat& st)
{
    if (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISDIR(st.st_mode)) return "a directory";
    return "not a regular file";
}

// A FIFO or a socket without a reader fails the open with ENXIO: what
// stands at the name then, when it is unfit. Null for any other failure.
const char* unfitKindAtTheNameAfter(int openError)
{
    struct stat st;
    if (openError != ENXIO || stat(NAME, &st) != 0) return nullptr;
    return unfitKindOf(st);
}

std::string unfitLine(const std::string& program, const char* kind)
{
    return program + ": relocation log '" + NAME + "' is " + kind + ", not a regular file or a character device";
}

struct OpenedLog {
    // -1 when it did not open or is unfit.
    int fd = -1;
    // Why it did not open, when it is not unfit.
    int error = 0;
    const char* unfit = nullptr;
    struct stat status = {};
};

// The one way the log is opened.
OpenedLog openTheLog()
{
    OpenedLog log;
    const int fd = open(NAME, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        log.error = errno;
        log.unfit = unfitKindAtTheNameAfter(log.error);
        return log;
    }
    if (fstat(fd, &log.status) != 0) {
        log.error = errno;
        ::close(fd);
        return log;
    }
    log.unfit = unfitKindOf(log.status);
    if (log.unfit != nullptr) {
        ::close(fd);
        return log;
    }
    // Only the open may not wait: a device's writes wait as any program's.
    // A regular file's always do, and a relocation opens the log too often
    // to spend calls on it.
    if (!S_ISREG(log.status.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    log.fd = fd;
    return log;
}

}

RelocationLog RelocationLog::keptApartFromNothing()
{
    return RelocationLog({});
}

int RelocationLog::openAtStartUp(std::ostream& refusals, const std::string& program)
{
    const OpenedLog log = openTheLog();
    if (log.fd >= 0) return log.fd;
    if (log.unfit != nullptr) refusals << unfitLine(program, log.unfit) << std::endl;
    else reportCannotOpen(refusals, program.c_str(), "relocation log", NAME, log.error);
    refusals << ": could not open the relocation log - exiting" << std::endl;
    return -1;
}

std::FILE* RelocationLog::openForARelocation() const
{
    const OpenedLog log = openTheLog();
    if (log.unfit != nullptr) throw WriteFailure(unfitLine("querl", log.unfit));
    if (log.fd < 0) openFailed("relocation log", NAME, log.error);
    const FileIdentity opened = FileIdentity::ofStatus(log.status);
    auto same = std::find_if(apartFrom.begin(), apartFrom.end(),
                             [&opened](const KeptApart& file) { return opened.sameFileAs(file.identity); });
    if (same != apartFrom.end()) {
        ::close(log.fd);
        throw WriteFailure(std::string("querl: relocation log '") + NAME + "' is now the same file as " + same->what +
                           "; nothing was written to it");
    }
    std::FILE* file = fdopen(log.fd, "a");
    if (file == nullptr) {
        const int error = errno;
        ::close(log.fd);
        openFailed("relocation log", NAME, error);
    }
    return file;
}
