#include "querl/output_claim.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

OutputClaim::~OutputClaim() { release(); }

bool OutputClaim::claim(const std::string& fileName)
{
    release();
    bool made = false;
    int handle = open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (handle < 0 && errno == ENOENT) {
        handle = open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        made = handle >= 0;
        // A link to a file yet to be made: opening it for good makes that
        // file, so it is made here too, and not removed, being the link's.
        if (handle < 0 && errno == EEXIST) handle = open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (handle < 0) return false;
    name = fileName;
    fd = handle;
    created = made;
    return true;
}

// The handle stays open until the file is open for good, so that a reader
// on a pipe does not see the writer go in between.
void OutputClaim::keep()
{
    if (fd >= 0) close(fd);
    fd = -1;
    created = false;
}

void OutputClaim::release()
{
    if (fd < 0) return;
    close(fd);
    fd = -1;
    if (created) unlink(name.c_str());
    created = false;
}

void reportCannotOpen(const char* where, const char* what, const std::string& name, int error)
{
    std::cerr << where << ": cannot open " << what << " '" << name << "': " << std::strerror(error) << std::endl;
}
