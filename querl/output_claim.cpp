#include "querl/output_claim.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "querl/file_identity.h"
#include "querl/invariant.h"

namespace {

// The stream that takes the descriptor; null, with errno set and the
// descriptor closed, when it cannot be made.
std::unique_ptr<DescriptorStream> streamOn(int fd)
{
    errno = 0;
    std::unique_ptr<DescriptorStream> opened;
    try {
        opened.reset(new (std::nothrow) DescriptorStream(fd));
    } catch (const std::bad_alloc&) {
        // Only the stream's buffer throws, and by then its file had taken the
        // descriptor and has closed it on the way out.
        errno = ENOMEM;
        return nullptr;
    }
    if (opened == nullptr || !opened->is_open()) {
        const int error = errno == 0 ? ENOMEM : errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return opened;
}

}

OutputClaim::~OutputClaim()
{
    out.reset();
    if (!made.empty()) unlink(made.c_str());
}

bool OutputClaim::claim(const std::string& fileName)
{
    QUERL_INVARIANT(out == nullptr && made.empty());
    const int flags = O_WRONLY | O_CLOEXEC;
    int fd = open(fileName.c_str(), flags);
    if (fd < 0 && errno == ENOENT && !fileName.empty()) {
        // Made by the name given, or where a dangling link points, so that
        // a refused run can remove it again and leave the link as it was.
        // Exclusively: a file that another run made in between is not ours
        // to remove.
        const std::string target = pathToCreate(fileName);
        if (target.empty()) return false;
        fd = open(target.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) made = target;
        else if (errno == EEXIST) fd = open(fileName.c_str(), flags);
    }
    if (fd < 0) return false;
    out = streamOn(fd);
    return out != nullptr;
}

bool OutputClaim::truncate() const
{
    struct stat st;
    if (out == nullptr || fstat(out->descriptor(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) || ftruncate(out->descriptor(), 0) == 0;
}

bool OutputClaim::close()
{
    if (out == nullptr) return true;
    const bool closed = out->close();
    const int error = errno;
    out.reset();
    errno = error;
    return closed;
}
