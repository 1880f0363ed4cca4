#ifndef QUERL_OUTPUT_CLAIM_H
#define QUERL_OUTPUT_CLAIM_H

#include <memory>
#include <string>

#include "querl/descriptor_stream.h"

// An output file made sure of before a run commits to writing it: held open
// for writing but not truncated, and made only when missing (for a dangling
// link, at the link's target). The run writes it through this very
// descriptor, so nothing is opened once a file has been truncated. Until the
// claim is kept, giving it up removes a file that it made, so a run refused
// in between leaves the file as the previous run left it.
//
// The claim owns its descriptor throughout: first bare, then through the
// stream it makes on it, which it lends to the writer.
class OutputClaim {
public:
    OutputClaim() = default;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    ~OutputClaim();

    // False, with errno set, when the file cannot be opened or made.
    bool claim(const std::string& fileName, bool appends = false);
    bool claimed() const { return fd >= 0 || out != nullptr; }
    // -1 when nothing is claimed.
    int descriptor() const;
    // The stream on the claim's descriptor, made on first use; null, with
    // errno set, when it cannot be made.
    DescriptorStream* stream();
    // Empties a regular file; devices and pipes have nothing to lose. False,
    // with errno set, when that fails.
    bool truncate() const;
    // The file is the run's for good.
    void keep();
    // Where the claim made the file; empty when it was there before.
    const std::string& madePath() const { return made; }
    // Flushes and closes; false, with errno set, when either fails.
    bool close();
    // Closes without flushing a word of complaint, and removes a file made
    // and not kept.
    void release();

private:
    std::string made;
    int fd = -1;
    std::unique_ptr<DescriptorStream> out;
};

#endif
