#ifndef QUERL_RUN_FILES_H
#define QUERL_RUN_FILES_H

#include <array>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "querl/compared_file.h"
#include "querl/constants.h"
#include "querl/output_claim.h"
#include "querl/querl.h"

// What the shell left on a standard descriptor.
enum class StreamState { WRITABLE, CLOSED, NOT_WRITABLE };

struct StandardStreams {
    StreamState output = StreamState::WRITABLE;
    StreamState error = StreamState::WRITABLE;
};

// Every file of a run: the inputs, the outputs with the two logs, and
// standard output and error. It holds the claims on the outputs and lends
// the engine and the latency filter the streams they write to; the HYPO71
// locator gets a stream of its own on the claim's descriptor.
//
// The driver takes it through its steps in this order, and a checked build
// aborts on a step out of it: read the parameters, compare the names, claim
// each output at its set-up step, open the relocation log, compare, stamp
// and truncate, append the open events, close. Until the truncation every
// claim can be given up, which its own destructor does: a run refused on the
// way leaves every file as it was.
class RunFiles {
public:
    // Before any file is opened: a closed standard descriptor is given
    // /dev/null, so that no file of the run takes its place. What the two
    // streams were is left for the run to refuse, or to keep its lines from,
    // once it can tell where its lines may go.
    static StandardStreams settleStandardStreams();

    RunFiles(std::string program, StandardStreams streams, const std::string& pickFilename,
             const std::string& paramFilename);
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    // The relocation log is no longer kept apart from the run's files.
    ~RunFiles();

    // Reads the parameter file into constants, holding the reader's lines
    // back until standard output and error are compared with every file the
    // parameter file names, so that no line lands in one of them. False,
    // with every line written, when the run ends here: standard output
    // closed or not open for writing, a standard stream that is the pick or
    // the parameter file, or a parameter file refused.
    bool readParametersAndCheckStandardStreams(Constants& constants);
    // Before anything is opened for writing, over the names read: no output,
    // nor standard output or error when it is a regular file, may be the
    // same file as an input or another output. False, with a line for each
    // clash and the driver's line written where refusals go.
    bool namesOverwriteNothing();

    // The claims, each at its own set-up step. One that fails writes that
    // step's line and gives null or false.
    std::ostream* claimLatencyErrorFile();
    // The stream is the HYPO71 locator's; writeStamp is called once the file
    // is emptied.
    std::FILE* claimHypo71Log(void (*writeStamp)());
    // The unused-pick file is left null when it has no name.
    bool claimEngineOutputs(std::ostream*& eventFile, std::ostream*& unusedPickFile);

    // Once every output is claimed and the pick file is open: opens the
    // relocation log as each relocation will, compares the file every output
    // is open on with the files before it, empties the HYPO71 log and writes
    // its time stamp, and only then empties the other outputs. From here the
    // relocation log is kept apart from the files compared. False, with the
    // lines written, when the log cannot be opened, is unfit or a file
    // clashes; a stamp that cannot be written ends the run as a failed write.
    // Either way every other file is as it was.
    bool openLogCompareStampAndTruncate(int pickFileDescriptor);

    // The end of the run: the open events are appended to the event file
    // when its name still leads to the file this run wrote. False, with the
    // lines written, when they could not be.
    bool appendOpenEvents(Querl& querl);
    // Closes the three outputs and flushes standard output; a failure ends
    // the run like a failed write.
    void close();

private:
    enum class Step { READING, NAMING, CLAIMING, COMMITTED, CLOSED };

    struct RunFile {
        std::string name;
        OutputClaim claim;
    };

    RunFile& file(RunFileRole role) { return files[static_cast<size_t>(role)]; }
    // Every named file, as its name comes to.
    std::vector<ComparedFile> byName() const;
    // Every file, as the run has it open where it does.
    std::vector<ComparedFile> byDescriptor(int pickFileDescriptor) const;
    // Which run file, if any, standard output and error each are; sets
    // where the refusal lines go.
    void compareStandardStreams(const std::vector<ComparedFile>& candidates);
    void writeStreamClashes() const;
    bool claimRelocationLog();

    Step step = Step::READING;
    std::string program;
    StandardStreams streams;
    std::array<RunFile, RUN_FILE_ROLES> files;
    // Where refusals go: standard error, unless it is one of the run's files
    // or cannot be written; then standard output, unless that is one too or
    // cannot be written; then nowhere.
    std::ostream* out;
    // Every named file as the parameters were read; nothing is opened for
    // writing before the names are compared.
    std::vector<ComparedFile> named;
    // The run file that standard output or error is, if any.
    std::optional<ComparedFile> outputSame;
    std::optional<ComparedFile> errorSame;
    void (*writeHypo71Stamp)() = nullptr;
};

#endif
