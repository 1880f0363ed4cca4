#ifndef QUERL_RUN_FILES_H
#define QUERL_RUN_FILES_H

#include <ostream>
#include <string>
#include <vector>

#include "querl/latency_check.h"
#include "querl/querl.h"

// A file of the run, by what it is to the user ("event file") and its name.
struct RunFile {
    std::string role;
    std::string name;
};

// True when no output is the same file as an input or an output before it.
// Otherwise writes to out, for each output that is, one line naming it and
// the first such file, each line begun with the program name. Outputs
// without a name are left out.
bool outputsOverwriteNothing(std::ostream& out, const std::string& program, const std::vector<RunFile>& inputs,
                             const std::vector<RunFile>& outputs);

// Every file of a run: the inputs, the outputs with the two logs, and
// standard output and error. The driver takes them through these steps in
// this order: settle the standard streams, compare the names, claim the
// outputs (the latency filter and the engine do, at their set-up steps),
// compare the claims, truncate, append the open events, close.
class RunFiles {
public:
    // Before any file is opened: a closed standard input or error is given
    // /dev/null, so that no file of the run takes descriptor 0 or 2. A closed
    // standard output is refused with a line, as the locator's lines could
    // not be written.
    static bool settleStandardStreams(const std::string& program);

    RunFiles(std::string program, const std::string& pickFilename, const std::string& paramFilename,
             const Querl::Param& param);

    // Before anything is opened for writing: no output, nor standard output
    // or error when it is a regular file, may be the same file as an input
    // or another output. Writes a line for each clash to messages().
    bool namesOverwriteNothing();
    // Standard error, unless it is one of the run's files; then standard
    // output, unless that is one too; then nowhere.
    std::ostream& messages() const;

    // Once the outputs are claimed and the pick file is open, before any is
    // truncated: what the claims hold open, which catches names of one file
    // yet to be made that their paths do not show. A clash gives every
    // claim up, so the files they made are gone.
    bool claimsOverwriteNothing(int pickFileDescriptor, LatencyCheck& latencyCheck, Querl& querl) const;
    // Truncates the three outputs, each through its claim.
    void truncateOutputs(LatencyCheck& latencyCheck, Querl& querl) const;
    // Opens the event file again, for appending, and writes the open events.
    // False, with the system's error, when it cannot be opened.
    bool appendOpenEvents(Querl& querl, int& error) const;
    // Closes the outputs and flushes standard output.
    void close(LatencyCheck& latencyCheck, Querl& querl) const;

private:
    std::string program;
    // The pick file first.
    std::vector<RunFile> inputs;
    // The two logs, then the event, unused-pick and latency error files.
    std::vector<RunFile> outputs;
    std::ostream* out;
};

#endif
