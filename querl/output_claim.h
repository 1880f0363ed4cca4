#ifndef QUERL_OUTPUT_CLAIM_H
#define QUERL_OUTPUT_CLAIM_H

#include <cstdio>
#include <memory>
#include <string>

#include "querl/descriptor_stream.h"

// An output file made sure of before a run commits to writing it: held open
// for writing but not truncated, and made only when missing (for a dangling
// link, at the link's target). The run writes it through this very
// descriptor, so a file once truncated is never opened by its name again to
// be written, save for the final append, which checks first that the name
// still leads to it. Until the claim is kept, giving it up removes a file
// that it made, so a run refused in between leaves the file as the previous
// run left it.
//
// The descriptor is the claim's, first bare and then through the stream it
// makes on it and lends to the writer; or, once handed over, the stdio
// stream's that took it, which the claim still names until it is kept.
class OutputClaim {
public:
    OutputClaim() = default;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    // Gives the claim up: closes what it owns, its stream flushing what it
    // holds with no failure reported, and removes a file made and not kept.
    ~OutputClaim();

    // Once only. False, with errno set, when the file cannot be opened or
    // made.
    bool claim(const std::string& fileName);
    bool claimed() const { return fd >= 0 || out != nullptr; }
    // -1 when nothing is claimed.
    int descriptor() const;
    // The stream on the claim's descriptor, made on first use; null, with
    // errno set, when it cannot be made.
    DescriptorStream* stream();
    // Hands the descriptor to a stdio stream that the caller owns and
    // closes; giving the claim up then closes nothing. Null, with errno set
    // and the descriptor still the claim's, when the stream cannot be made.
    std::FILE* handOver(const char* mode);
    // Empties a regular file; devices and pipes have nothing to lose. False,
    // with errno set, when that fails.
    bool truncate() const;
    // The file is the run's for good; a handed-over descriptor is no longer
    // named.
    void keep();
    // Flushes and closes; false, with errno set, when either fails.
    bool close();

private:
    std::string made;
    int fd = -1;
    bool handedOver = false;
    std::unique_ptr<DescriptorStream> out;
};

#endif
