#include "querl/output_claim.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "querl/file_identity.h"
#include "querl/invariant.h"

OutputClaim::~OutputClaim()
{
    out.reset();
    if (fd >= 0 && !handedOver) ::close(fd);
    if (!made.empty()) unlink(made.c_str());
}

bool OutputClaim::claim(const std::string& fileName)
{
    QUERL_INVARIANT(!claimed() && made.empty());
    const int flags = O_WRONLY | O_CLOEXEC;
    std::string creates;
    int handle = open(fileName.c_str(), flags);
    if (handle < 0 && errno == ENOENT && !fileName.empty()) {
        // Made by the name given, or where a dangling link points, so that
        // a refused run can remove it again and leave the link as it was.
        std::string target = pathToCreate(fileName);
        if (target.empty()) return false;
        handle = open(target.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (handle >= 0) creates = target;
        else if (errno == EEXIST) handle = open(fileName.c_str(), flags);
    }
    if (handle < 0) return false;
    made = creates;
    fd = handle;
    return true;
}

int OutputClaim::descriptor() const
{
    return out != nullptr ? out->descriptor() : fd;
}

DescriptorStream* OutputClaim::stream()
{
    if (out != nullptr || fd < 0 || handedOver) return out.get();
    errno = 0;
    std::unique_ptr<DescriptorStream> opened;
    try {
        opened.reset(new (std::nothrow) DescriptorStream(fd));
    } catch (const std::bad_alloc&) {
        // Only the stream's buffer throws, and by then its file had taken the
        // descriptor and has closed it on the way out.
        fd = -1;
        errno = ENOMEM;
        return nullptr;
    }
    if (opened == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    // A stream that could not take the descriptor leaves it with the claim.
    if (!opened->is_open()) {
        if (errno == 0) errno = ENOMEM;
        return nullptr;
    }
    out = std::move(opened);
    fd = -1;
    return out.get();
}

std::FILE* OutputClaim::handOver(const char* mode)
{
    if (fd < 0 || handedOver) {
        errno = EBADF;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, mode);
    handedOver = file != nullptr;
    return file;
}

bool OutputClaim::truncate() const
{
    struct stat st;
    const int handle = descriptor();
    if (handle < 0 || fstat(handle, &st) != 0) return false;
    return !S_ISREG(st.st_mode) || ftruncate(handle, 0) == 0;
}

void OutputClaim::keep()
{
    made.clear();
    if (handedOver) fd = -1;
    handedOver = false;
}

bool OutputClaim::close()
{
    bool closed = true;
    if (out != nullptr) {
        closed = out->close();
        out.reset();
    } else if (fd >= 0 && !handedOver) {
        closed = ::close(fd) == 0;
    }
    fd = -1;
    handedOver = false;
    return closed;
}
