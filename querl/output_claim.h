#ifndef QUERL_OUTPUT_CLAIM_H
#define QUERL_OUTPUT_CLAIM_H

#include <string>

// An output file made sure of before a run commits to writing it: it is held
// open for writing but not truncated, and created only when missing (for a
// dangling link, at the link's target). The run writes it through this very
// descriptor, so nothing is opened once a file has been truncated. Unless the
// claim is kept, giving it up removes a file that it created, so a run
// refused in between leaves the file as the previous run left it.
class OutputClaim {
public:
    OutputClaim() = default;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    ~OutputClaim();

    // False, with errno set, when the file cannot be opened or made.
    bool claim(const std::string& fileName);
    bool claimed() const { return fd >= 0; }
    int descriptor() const { return fd; }
    // A stream now owns the descriptor and closes it; the claim still
    // truncates through it, and still removes the file it made if given up.
    int handOver();
    // Empties a regular file; devices and pipes have nothing to lose. False,
    // with errno set, when that fails.
    bool truncate() const;
    // The file is the run's for good.
    void keep();
    void release();

private:
    std::string made;
    int fd = -1;
    bool owned = false;
};

#endif
