#include "querl/output_claim.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "querl/file_identity.h"

OutputClaim::~OutputClaim() { release(); }

bool OutputClaim::claim(const std::string& fileName)
{
    release();
    std::string creates;
    int handle = open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (handle < 0 && errno == ENOENT) {
        // A dangling link's target is made where the link points, so that
        // a refused run can remove it again and leave the link as it was.
        std::string target = pathToBeMade(fileName);
        if (target.empty()) target = fileName;
        handle = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle >= 0) creates = target;
        else if (errno == EEXIST) handle = open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (handle < 0) return false;
    made = creates;
    fd = handle;
    owned = true;
    return true;
}

int OutputClaim::handOver()
{
    owned = false;
    return fd;
}

bool OutputClaim::truncate() const
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    return !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
}

void OutputClaim::keep()
{
    made.clear();
}

void OutputClaim::release()
{
    if (fd < 0) return;
    if (owned) close(fd);
    fd = -1;
    owned = false;
    if (!made.empty()) unlink(made.c_str());
    made.clear();
}
