/*
 * Turns a file name into an identity that two spellings of one file share. stat gives device and
 * inode for a file that exists. For a missing one, pathToBeMade follows dangling links with
 * pathToCreate and resolves the directory with realpath.
 */
#include "querl/file_identity.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// As many links as the kernel follows in one name.
const int MAX_LINKS = 40;

std::string baseOf(const std::string& name)
{
    std::string::size_type slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace

// For example "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string directoryOf(const std::string& name)
{
    std::string::size_type slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

std::string pathToCreate(std::string name)
{
    for (int links = 0;; ++links) {
        struct stat st;
        // A missing name or one that is not a link ends the walk; a relative target is taken from
        // the link's own directory.
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        if (links == MAX_LINKS) break;
        std::vector<char> target(static_cast<size_t>(PATH_MAX) + 1);
        ssize_t length = readlink(name.c_str(), target.data(), target.size() - 1);
        if (length < 0) return std::string();
        std::string to(target.data(), static_cast<size_t>(length));
        name = !to.empty() && to[0] == '/' ? to : directoryOf(name) + "/" + to;
    }
    errno = ELOOP;
    return std::string();
}

std::string pathToBeMade(const std::string& name)
{
    const std::string made = pathToCreate(name);
    std::string base = baseOf(made);
    // A name ending in '/', or in '.' or '..', leaves no file name to make.
    if (base.empty() || base == "." || base == "..") return std::string();
    char* directory = realpath(directoryOf(made).c_str(), nullptr);
    if (directory == nullptr) return std::string();
    std::string path(directory);
    std::free(directory);
    // Root gets no second slash, so "/x" rather than "//x".
    return (path == "/" ? path : path + "/") + base;
}

FileIdentity FileIdentity::of(const std::string& name)
{
    FileIdentity identity;
    if (name.empty()) return identity;
    struct stat st;
    if (stat(name.c_str(), &st) == 0) return ofStatus(st);
    // Only a missing file goes on to its path; any other stat error leaves UNKNOWN, which
    // sameFileAs never matches.
    if (errno != ENOENT) return identity;
    identity.path = pathToBeMade(name);
    if (!identity.path.empty()) identity.kind = Kind::ABSENT;
    return identity;
}

FileIdentity FileIdentity::ofDescriptor(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? ofStatus(st) : FileIdentity();
}

FileIdentity FileIdentity::ofStatus(const struct stat& st)
{
    FileIdentity identity;
    identity.kind = S_ISREG(st.st_mode) ? Kind::REGULAR : Kind::NOT_REGULAR;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    return identity;
}

bool FileIdentity::sameFileAs(const FileIdentity& other) const
{
    // UNKNOWN and NOT_REGULAR match nothing, not even an identity of their own kind.
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::REGULAR: return device == other.device && inode == other.inode;
    case Kind::ABSENT: return path == other.path;
    default: return false;
    }
}
