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
#include "querl/outputs_compared.h"
#include "querl/relocation_log.h"
#include "querl/querl.h"

// What the shell left on a standard descriptor.
enum class StreamState { WRITABLE, CLOSED, NOT_WRITABLE };

struct StandardStreams {
    StreamState output = StreamState::WRITABLE;
    StreamState error = StreamState::WRITABLE;
};

// The streams of the run's outputs, lent once the files are compared.
struct RunOutputs {
    std::ostream* events = nullptr;
    // Null when the unused-pick file has no name.
    std::ostream* unusedPicks = nullptr;
    std::ostream* latencyErrors = nullptr;
};

// Every file of a run: the inputs, the outputs with the two logs, and
// standard output and error. It holds the claims on the outputs and, once
// the comparison has succeeded, lends the engine and the latency filter the
// streams they write to and hands the HYPO71 locator its log.
//
// The driver takes it through its steps in this order, each once: read the
// parameters, compare the names, claim the latency error file, the HYPO71
// log and the engine's outputs, open the relocation log, compare, stamp and
// truncate, append the open events, close. A step advances only when it
// succeeds; a checked build aborts on a step out of order, repeated, or
// taken after one that failed. Until the truncation every claim can be
// given up, which its own destructor does: a run refused on the way leaves
// every file as it was.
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
    // The log is handed to takeLog, which stamps it, once the comparison
    // has emptied it.
    bool claimHypo71Log(void (*takeLog)(std::FILE* log, const OutputsCompared& compared));
    // The unused-pick file is not claimed when it has no name.
    bool claimEngineOutputs();

    // Once every output is claimed and the pick file is open: opens the
    // relocation log as each relocation will, compares the file every output
    // is open on with the files before it, empties the HYPO71 log and hands
    // it over to be stamped, and only then empties the other outputs and
    // lends their streams. From here the relocation log is kept apart from
    // the files compared and from standard output and error. Nothing, with
    // the lines written, when the log cannot be opened, is unfit or a file
    // clashes; a stamp that cannot be written ends the run as a failed
    // write. Either way every other file is as it was.
    std::optional<RunOutputs> openLogCompareStampAndTruncate(int pickFileDescriptor);
    // What each relocation opens the log through.
    const RelocationLog& relocationLog() const { return log; }

    // The end of the run: the open events are appended to the event file
    // when its name still leads to the file this run wrote. False, with the
    // lines written, when they could not be; the files are closed either way.
    bool appendOpenEvents(Querl& querl);
    // Closes the three outputs and flushes standard output; a failure ends
    // the run like a failed write.
    void close();

private:
    enum class Step {
        READING,
        PARAMETERS_READ,
        NAMES_CLEAR,
        LATENCY_ERRORS_CLAIMED,
        HYPO71_LOG_CLAIMED,
        ENGINE_OUTPUTS_CLAIMED,
        COMMITTED,
        APPENDED,
        CLOSED,
        REFUSED,
    };

    struct RunFile {
        std::string name;
        OutputClaim claim;
    };

    RunFile& file(RunFileRole role) { return files[static_cast<size_t>(role)]; }
    // Takes the step from `from` when it succeeded, and ends the steps when
    // it did not; gives succeeded.
    bool advance(Step from, bool succeeded);
    // Every named file, as its name comes to.
    std::vector<ComparedFile> byName() const;
    // Every file, as the run has it open where it does.
    std::vector<ComparedFile> byDescriptor(int pickFileDescriptor, int relocationLogDescriptor) const;
    // Which run file, if any, standard output and error each are; sets
    // where the refusal lines go.
    void compareStandardStreams(const std::vector<ComparedFile>& candidates);
    void writeStreamClashes() const;
    void keepTheLogApartFrom(const std::vector<ComparedFile>& opened);

    Step step = Step::READING;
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
    // The HYPO71 log's stream, the run's until it is handed over.
    std::FILE* hypo71Log = nullptr;
    void (*takeHypo71Log)(std::FILE*, const OutputsCompared&) = nullptr;
    RelocationLog log = RelocationLog::ofARun();
};

#endif
