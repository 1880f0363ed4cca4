#ifndef QUERL_OUTPUT_CLAIM_H
#define QUERL_OUTPUT_CLAIM_H

#include <memory>
#include <string>

#include "querl/descriptor_stream.h"

// An output made sure of before a run commits to writing it: open for
// writing on the stream the run writes it with, but not truncated, and made
// only when missing (for a dangling link, at the link's target). The run
// writes the file through this one stream, so a file once truncated is
// never opened by its name again to be written, save for the final append,
// which checks first that the name still leads to it. Until the claim is
// kept, giving it up removes a file that it made, so a run refused in
// between leaves the file as the previous run left it; but never a file
// that another run made first, or that another run has claimed or written
// since.
class OutputClaim {
public:
    OutputClaim() = default;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    // Gives the claim up: closes the stream, flushing what it holds with no
    // failure reported, and removes a file made and not kept while it is
    // empty and no other run claims it.
    ~OutputClaim();

    // Once only. False, with errno set, when the file cannot be opened or
    // made, or its stream cannot be made.
    bool claim(const std::string& fileName);
    // Null when nothing is claimed.
    DescriptorStream* stream() const { return out.get(); }
    // Made by this claim and not yet kept.
    bool madeTheFile() const { return !made.empty(); }
    // Empties a regular file; devices and pipes have nothing to lose. False,
    // with errno set, when that fails.
    bool truncate() const;
    // The file is the run's for good.
    void keep() { made.clear(); }
    // Flushes and closes; false, with errno set, when either fails.
    bool close();

private:
    bool claimOnce(const std::string& fileName);

    std::string made;
    std::unique_ptr<DescriptorStream> out;
};

#endif
