#ifndef QUERL_FILE_IDENTITY_H
#define QUERL_FILE_IDENTITY_H

#include <string>
#include <sys/stat.h>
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
    // The file that stat or fstat described.
    static FileIdentity ofStatus(const struct stat& st);
    bool sameFileAs(const FileIdentity& other) const;

private:
    enum class Kind { UNKNOWN, REGULAR, NOT_REGULAR, ABSENT };

    Kind kind = Kind::UNKNOWN;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
};

// Where opening this name to create it makes the file: the name itself or,
// for a dangling link, its target taken from the link's own directory, as
// the kernel takes it. Nothing is resolved, so a working directory whose
// path cannot be walked or is too long still works. Empty for a chain of
// more links than the kernel follows (errno ELOOP) or a link that cannot be
// read (its errno).
std::string pathToCreate(std::string name);

// The folder a name is in, as it is written: "." for a bare name.
std::string directoryOf(const std::string& name);

// The same place with its directory resolved, so that two names of it
// compare equal. Empty when the directory cannot be resolved; the run then
// relies on comparing the files it has opened.
std::string pathToBeMade(const std::string& name);

#endif
