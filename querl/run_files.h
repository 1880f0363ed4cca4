#ifndef QUERL_RUN_FILES_H
#define QUERL_RUN_FILES_H

#include <array>
#include <cstdio>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

#include "querl/constants.h"
#include "querl/file_identity.h"
#include "querl/output_claim.h"
#include "querl/querl.h"

// What a file is to the run, in the order in which the run's files are
// compared: the inputs, then the outputs with the two logs first, so that an
// output named as a log names the log.
enum class RunFileRole {
    PICKS,
    PARAMETERS,
    STATIONS,
    HYPO71_STATIONS,
    VELOCITY_MODEL,
    RELOCATION_LOG,
    HYPO71_LOG,
    EVENTS,
    UNUSED_PICKS,
    LATENCY_ERRORS,
};

// A file of the run as one comparison sees it: what it is to the user
// ("event file"), its name, and the file it comes to.
struct ComparedFile {
    std::string label;
    std::string name;
    bool isOutput = false;
    FileIdentity identity;
};

// True when no output is the same file as a file before it in the list.
// Otherwise writes to out, for each output that is, one line naming it and
// the first such file, each line begun with the program name.
bool outputsOverwriteNothing(std::ostream& out, const std::string& program, const std::vector<ComparedFile>& files);

// What the shell left on descriptor 1.
enum class StandardOutput { WRITABLE, CLOSED, NOT_WRITABLE };

// Every file of a run: the inputs, the outputs with the two logs, and
// standard output and error. It holds the claims on the outputs and lends
// the engine, the latency filter and the HYPO71 locator what they write to.
// The driver takes it through these steps in this order: read the
// parameters, compare the names, claim each output at its set-up step,
// compare the claims and truncate, append the open events, close.
class RunFiles {
public:
    // Before any file is opened: a closed standard descriptor is given
    // /dev/null, so that no file of the run takes its place. What standard
    // output was is left for the run to refuse once it can tell where its
    // lines may go.
    static StandardOutput settleStandardStreams();

    RunFiles(std::string program, StandardOutput standardOutput, const std::string& pickFilename,
             const std::string& paramFilename);
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    // Gives up every claim not yet truncated, removing the files they made,
    // and a relocation log that start-up made and no relocation wrote.
    ~RunFiles();

    // Reads the parameter file into constants, holding the reader's lines
    // back until the standard streams are compared with every file it names,
    // so that no line lands in one of them. False, with every line written,
    // when the run ends here: standard output closed or not open for
    // writing, a standard stream that is the pick or the parameter file, or
    // a parameter file refused.
    bool readParameters(Constants& constants);
    // Before anything is opened for writing, over the names readParameters
    // found: no output, nor standard output
    // or error when it is a regular file, may be the same file as an input
    // or another output. False, with a line for each clash and the driver's
    // line written where refusals go.
    bool namesOverwriteNothing();

    // The claims, each at its own set-up step. One that fails writes that
    // step's line and gives null or false.
    std::ostream* claimLatencyErrorFile();
    std::FILE* claimHypo71Log();
    // The unused-pick file is left null when it has no name.
    bool claimEngineOutputs(std::ostream*& eventFile, std::ostream*& unusedPickFile);

    // Once every output is claimed and the pick file is open: opens the
    // relocation log for appending, as each relocation will, compares the
    // file every output is open on with the files before it, and only then
    // empties the claimed outputs. False, with the lines written and every
    // claim given up, when a file clashes or the log cannot be opened.
    bool compareAndTruncate(int pickFileDescriptor);

    // The end of the run: the open events are appended to the event file
    // when its name still leads to the file this run wrote. False, with the
    // lines written, when they could not be.
    bool appendOpenEvents(Querl& querl);
    // Closes the three outputs and flushes standard output; a failure ends
    // the run like a failed write.
    void close();

private:
    struct RunFile {
        std::string name;
        OutputClaim claim;
    };

    RunFile& file(RunFileRole role) { return files[static_cast<size_t>(role)]; }
    const RunFile& file(RunFileRole role) const { return files[static_cast<size_t>(role)]; }
    // Every named file, as its name comes to.
    std::vector<ComparedFile> byName() const;
    // Every file, as the run has it open where it does.
    std::vector<ComparedFile> byDescriptor(int pickFileDescriptor) const;
    // Which run file, if any, standard output and error each are; sets
    // where the refusal lines go.
    void compareStandardStreams(const std::vector<ComparedFile>& candidates);
    void writeStreamClashes() const;
    void giveUpClaims();
    void removeUnwrittenRelocationLog();

    std::string program;
    StandardOutput standardOutput;
    std::array<RunFile, static_cast<size_t>(RunFileRole::LATENCY_ERRORS) + 1> files;
    // Where refusals go: standard error, unless it is one of the run's
    // files; then standard output, unless that is one too or cannot be
    // written; then nowhere.
    std::ostream* out;
    // Every named file as readParameters found it; nothing is opened for
    // writing before the names are compared.
    std::vector<ComparedFile> named;
    // The run file that standard output or error is; no label when none.
    ComparedFile outputSame;
    ComparedFile errorSame;
    // A relocation log that start-up made, by where and which file it is.
    std::string relocationLogMade;
    dev_t relocationLogDevice = 0;
    ino_t relocationLogInode = 0;
};

#endif
