#include "querl/relocation_log.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

#include "querl/output_failure.h"
#include "querl/run_file_names.h"

namespace {

std::vector<ComparedFile> apartFrom;

[[noreturn]] void refuse(int fd, const std::string& line)
{
    if (fd >= 0) ::close(fd);
    throw WriteFailure(line);
}

}

const char* unfitForTheRelocationLog(const struct stat& st)
{
    if (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISDIR(st.st_mode)) return "a directory";
    return "not a regular file";
}

std::string unfitRelocationLogLine(const std::string& program, const char* kind)
{
    return program + ": relocation log '" + runFileName::RELOCATION_LOG + "' is " + kind +
           ", not a regular file or a character device";
}

const char* unfitForTheRelocationLog(int openError)
{
    struct stat st;
    if (openError != ENXIO || stat(runFileName::RELOCATION_LOG, &st) != 0) return nullptr;
    return unfitForTheRelocationLog(st);
}

void keepRelocationLogApartFrom(std::vector<ComparedFile> files)
{
    apartFrom = std::move(files);
}

std::FILE* openRelocationLog()
{
    const char* name = runFileName::RELOCATION_LOG;
    const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        if (const char* kind = unfitForTheRelocationLog(error)) refuse(-1, unfitRelocationLogLine("querl", kind));
        openFailed("relocation log", name, error);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        openFailed("relocation log", name, error);
    }
    if (const char* kind = unfitForTheRelocationLog(st)) refuse(fd, unfitRelocationLogLine("querl", kind));
    if (const ComparedFile* same = firstSameAs(apartFrom, apartFrom.end(), FileIdentity::ofStatus(st)))
        refuse(fd, std::string("querl: relocation log '") + name + "' is now the same file as the " +
                       labelOf(same->role) + " '" + same->name + "'; nothing was written to it");
    // Only a device's writes would not wait; a regular file's always do, and
    // a relocation opens the log too often to spend calls on it.
    if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* log = fdopen(fd, "a");
    if (log == nullptr) {
        const int error = errno;
        ::close(fd);
        openFailed("relocation log", name, error);
    }
    return log;
}
