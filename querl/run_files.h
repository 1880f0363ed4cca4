#ifndef QUERL_RUN_FILES_H
#define QUERL_RUN_FILES_H

#include <array>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kestrum/kestrum.h"
#include "querl/compared_file.h"
#include "querl/constants.h"
#include "querl/latency_check.h"
#include "querl/output_claim.h"
#include "querl/querl.h"
#include "querl/relocation_log.h"

// What the shell left on a standard descriptor.
enum class StreamState { WRITABLE, CLOSED, NOT_WRITABLE };

struct StandardStreams {
    StreamState output = StreamState::WRITABLE;
    StreamState error = StreamState::WRITABLE;
};

// Every file of a run: the inputs, the outputs with the two logs, and
// standard output and error. It holds the claims on the outputs and, once
// the comparison has passed, hands each output to its writer: the only way
// a writer gets the file it writes.
//
// The driver takes it through its steps in this order, each once: read the
// parameters, compare the names, claim the latency error file, the HYPO71
// log and the engine's outputs, compare and hand over, append the open
// events and close. Every step starts and ends through one function: it
// advances only when it succeeds, and a checked build aborts on a step out
// of order, repeated, or taken after one that failed. Until the hand-over
// every claim can be given up, which its own destructor does: a run refused
// on the way leaves every file as it was, but for a relocation log that the
// hand-over made.
class RunFiles {
public:
    // Before any file is opened: a closed standard descriptor is given
    // /dev/null, so that no file of the run takes its place. What standard
    // output and error were is kept, for the run to refuse or to keep its
    // lines from once it can tell where its lines may go.
    static StandardStreams settleStandardStreams();

    RunFiles(std::string program, StandardStreams streams, const std::string& pickFilename,
             const std::string& paramFilename);
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;
    // Gives every claim not kept up.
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

    // Where every line that ends the run goes: standard error, unless it is
    // one of the run's files, closed or not open for writing; then standard
    // output on the same terms; then nowhere. Once the names are compared it
    // is one of the two standard streams.
    std::ostream& refusals() const { return *out; }
    // The same stream for stdio: stderr or stdout.
    std::FILE* refusalFile() const;

    // The claims, each at its own set-up step. One that fails writes that
    // step's line and gives false.
    bool claimLatencyErrorFile();
    bool claimHypo71Log();
    // The unused-pick file is not claimed when it has no name.
    bool claimEngineOutputs();

    // Once every output is claimed and the pick file is open: opens the
    // relocation log as each relocation will, making it when missing, and
    // compares the file every output is open on with the files before it.
    // Only when that passes: empties the HYPO71 log and hands it to the
    // locator, which stamps it, then empties the other outputs and hands
    // them to the engine and the latency filter, and hands the Kestrum
    // locator its log, kept apart from the files compared and from standard
    // output and error. False, with the lines written, when the log cannot
    // be opened, is unfit or a file clashes; every other file is then as it
    // was. A stamp that cannot be written ends the run as a failed write.
    bool compareAndHandOver(int pickFileDescriptor, Querl& engine, LatencyCheck& latency, Kestrum& locator);

    // The end of the run: the open events are appended to the event file
    // when its name still leads to the file this run wrote, and every output
    // is closed, as is standard output flushed. False, with the lines
    // written, when the events could not be appended; a close that fails
    // ends the run as a failed write.
    bool appendOpenEventsAndClose(Querl& engine);

private:
    enum class Step {
        READING,
        PARAMETERS_READ,
        NAMES_CLEAR,
        LATENCY_ERRORS_CLAIMED,
        HYPO71_LOG_CLAIMED,
        ENGINE_OUTPUTS_CLAIMED,
        HANDED_OVER,
        CLOSED,
        REFUSED,
    };

    struct RunFile {
        std::string name;
        OutputClaim claim;
    };

    RunFile& file(RunFileRole role) { return files[static_cast<size_t>(role)]; }
    // Every step: runs body when the run is at `from`, and advances only
    // when body gives true; until then, and for good when it does not, or
    // throws, the run stands refused.
    template <typename Body>
    bool step(Step from, Body body);
    bool claim(RunFileRole role);
    bool appendOpenEvents(Querl& engine);
    // Every named file, as its name comes to.
    std::vector<ComparedFile> byName() const;
    // Every file, as the run has it open where it does.
    std::vector<ComparedFile> byDescriptor(int pickFileDescriptor, int relocationLogDescriptor) const;
    // Which run file, if any, standard output and error each are; sets
    // where the refusal lines go.
    void compareStandardStreams(const std::vector<ComparedFile>& candidates);
    void writeStreamClashes() const;
    RelocationLog keptApartFrom(const std::vector<ComparedFile>& opened) const;

    Step at = Step::READING;
    std::string program;
    StandardStreams streams;
    std::array<RunFile, RUN_FILE_ROLES> files;
    std::ostream* out;
    // Every named file as the parameters were read; nothing is opened for
    // writing before the names are compared.
    std::vector<ComparedFile> named;
    // The run file that standard output or error is, if any.
    std::optional<ComparedFile> outputSame;
    std::optional<ComparedFile> errorSame;
};

#endif
