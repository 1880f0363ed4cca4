#ifndef QUERL_FILE_IDENTITY_H
#define QUERL_FILE_IDENTITY_H

#include <string>
#include <sys/types.h>

// Which file a name comes to, however it is written: a file that exists is
// its device and inode, one that does not yet is the path it would be made
// at (its directory resolved, links followed). Two names of one regular file
// are the same; devices, pipes and directories are never the same as
// anything, so two outputs may both go to /dev/null.
class FileIdentity {
public:
    static FileIdentity of(const std::string& name);
    // The file open on a descriptor; a closed one is the same as nothing.
    static FileIdentity ofDescriptor(int fd);
    bool sameFileAs(const FileIdentity& other) const;

private:
    enum class Kind { UNKNOWN, REGULAR, NOT_REGULAR, ABSENT };

    Kind kind = Kind::UNKNOWN;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};

// Where a file of this name would be made: a dangling link makes its target,
// taken from the link's own directory. Empty when the directory cannot be
// resolved, where nothing can be made either.
std::string pathToBeMade(std::string name);

#endif
