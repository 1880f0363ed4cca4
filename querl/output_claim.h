#ifndef QUERL_OUTPUT_CLAIM_H
#define QUERL_OUTPUT_CLAIM_H

#include <string>

// An output file made sure of before a run commits to writing it: it is held
// open for writing but not truncated, and created only when missing. Unless
// the claim is kept, giving it up removes a file that it created, so a run
// refused in between leaves the file as the previous run left it.
class OutputClaim {
public:
    OutputClaim() = default;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    ~OutputClaim();

    bool claim(const std::string& fileName);
    // Once the file is open for good; closes the claim's own handle.
    void keep();
    void release();

private:
    std::string name;
    int fd = -1;
    bool created = false;
};

// The line for an output that cannot be opened, with the system's reason:
// "<where>: cannot open <what> '<name>': <reason>".
void reportCannotOpen(const char* where, const char* what, const std::string& name, int error);

#endif
