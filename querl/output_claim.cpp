#include "querl/output_claim.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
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

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How often a claim starts again on a file that a run giving it up removed
// meanwhile, and how many milliseconds it waits for that run's lock, which
// is held only for the removal.
const int CLAIM_ATTEMPTS = 10;
const int LOCK_WAITS = 100;

// A run's claims share a lock on each regular file, the only kind a claim
// makes, held until the run ends: a run giving a file up removes it only
// while no other claim holds it. A lock held the other way, for ever, only
// costs the wait.
void shareTheLock(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    for (int wait = 0; wait < LOCK_WAITS; ++wait) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
        usleep(1000);
    }
}

}

OutputClaim::~OutputClaim()
{
    // Only while the file is as this run made it, empty, and no other run
    // claims it: another run may have opened it since, and may have finished.
    if (!made.empty() && out != nullptr) {
        const int fd = out->descriptor();
        struct stat opened;
        struct stat named;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && opened.st_size == 0 &&
            stat(made.c_str(), &named) == 0 && sameFile(opened, named))
            unlink(made.c_str());
    } else if (!made.empty()) {
        unlink(made.c_str());
    }
    out.reset();
}

bool OutputClaim::claim(const std::string& fileName)
{
    QUERL_INVARIANT(out == nullptr && made.empty());
    for (int attempt = 1;; ++attempt) {
        if (!claimOnce(fileName)) return false;
        // A run that made the file may have removed it while this one waited
        // for the lock: then the name leads elsewhere, and the claim starts
        // again.
        struct stat opened;
        struct stat named;
        if (attempt == CLAIM_ATTEMPTS || !made.empty() || fstat(out->descriptor(), &opened) != 0) return true;
        const bool removed = stat(fileName.c_str(), &named) != 0 ? errno == ENOENT : !sameFile(opened, named);
        if (!removed) return true;
        out.reset();
    }
}

bool OutputClaim::claimOnce(const std::string& fileName)
{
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
    shareTheLock(fd);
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
