#include "querl/run_files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "querl/descriptor_stream.h"
#include "querl/invariant.h"
#include "querl/output_failure.h"
#include "querl/relocation_log.h"
#include "querl/run_file_names.h"

namespace {

const char* const CLASH_EXITING = ": an output file would overwrite an input or another output - exiting";
const char* const CANNOT_APPEND = ": cannot open output file to append remaining events";

bool isNamedOnTheCommandLine(const std::optional<ComparedFile>& file)
{
    return file && (file->role == RunFileRole::PICKS || file->role == RunFileRole::PARAMETERS);
}

bool isClosed(int fd)
{
    return fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

StreamState stateOf(int fd)
{
    if (isClosed(fd)) return StreamState::CLOSED;
    const int flags = fcntl(fd, F_GETFL);
    if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) return StreamState::NOT_WRITABLE;
    return StreamState::WRITABLE;
}

// Nothing can be written to it: a refusal that names standard error as one
// of the run's files goes here when standard output cannot take it either.
std::ostream nowhere(nullptr);

}

StandardStreams RunFiles::settleStandardStreams()
{
    StandardStreams streams;
    streams.output = stateOf(STDOUT_FILENO);
    streams.error = stateOf(STDERR_FILENO);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!isClosed(fd)) continue;
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            ::close(null);
        }
    }
    return streams;
}

RunFiles::RunFiles(std::string _program, StandardStreams _streams, const std::string& pickFilename,
                   const std::string& paramFilename)
    : program(std::move(_program)), streams(_streams), out(&std::cerr)
{
    file(RunFileRole::PICKS).name = pickFilename;
    file(RunFileRole::PARAMETERS).name = paramFilename;
    file(RunFileRole::HYPO71_STATIONS).name = runFileName::HYPO71_STATIONS;
    file(RunFileRole::RELOCATION_LOG).name = runFileName::RELOCATION_LOG;
    file(RunFileRole::HYPO71_LOG).name = runFileName::HYPO71_LOG;
}

RunFiles::~RunFiles()
{
    keepRelocationLogApartFrom({});
}

std::vector<ComparedFile> RunFiles::byName() const
{
    std::vector<ComparedFile> list;
    for (size_t n = 0; n < files.size(); ++n) {
        if (files[n].name.empty()) continue;
        list.push_back({static_cast<RunFileRole>(n), files[n].name, FileIdentity::of(files[n].name)});
    }
    return list;
}

std::vector<ComparedFile> RunFiles::byDescriptor(int pickFileDescriptor) const
{
    std::vector<ComparedFile> opened;
    for (size_t n = 0; n < files.size(); ++n) {
        const RunFileRole role = static_cast<RunFileRole>(n);
        const RunFile& f = files[n];
        FileIdentity identity;
        if (role == RunFileRole::PICKS) identity = FileIdentity::ofDescriptor(pickFileDescriptor);
        else if (!isOutput(role)) identity = FileIdentity::of(f.name);
        else if (f.claim.claimed()) identity = FileIdentity::ofDescriptor(f.claim.descriptor());
        else continue;
        opened.push_back({role, f.name, identity});
    }
    return opened;
}

void RunFiles::compareStandardStreams(const std::vector<ComparedFile>& candidates)
{
    // A stream closed or read-only was given /dev/null or cannot be
    // written: either way it is no run file, and takes no line.
    auto sameAs = [&candidates](StreamState state, int fd) -> std::optional<ComparedFile> {
        if (state != StreamState::WRITABLE) return std::nullopt;
        const ComparedFile* same = firstSameAs(candidates, candidates.end(), FileIdentity::ofDescriptor(fd));
        return same == nullptr ? std::nullopt : std::optional<ComparedFile>(*same);
    };
    outputSame = sameAs(streams.output, STDOUT_FILENO);
    errorSame = sameAs(streams.error, STDERR_FILENO);
    const bool errorTakesLines = streams.error != StreamState::NOT_WRITABLE && !errorSame;
    const bool outputTakesLines = streams.output == StreamState::WRITABLE && !outputSame;
    out = errorTakesLines ? &std::cerr : outputTakesLines ? &std::cout : &nowhere;
}

void RunFiles::writeStreamClashes() const
{
    if (outputSame) writeClash(*out, program, "standard output", *outputSame);
    if (errorSame) writeClash(*out, program, "standard error", *errorSame);
}

bool RunFiles::readParametersAndCheckStandardStreams(Constants& constants)
{
    QUERL_INVARIANT(step == Step::READING);
    std::ostringstream held;
    const bool imported = constants.import(program.c_str(), file(RunFileRole::PARAMETERS).name.c_str(), held);
    // A refused parameter file leaves the defaults and every name the file
    // gives: the run would have written those files, so they are protected
    // all the same.
    file(RunFileRole::STATIONS).name = constants.networkConfigFilename;
    file(RunFileRole::VELOCITY_MODEL).name = constants.velmodFilename;
    file(RunFileRole::EVENTS).name = constants.eventFilename;
    file(RunFileRole::UNUSED_PICKS).name = constants.unusedPickFilename;
    file(RunFileRole::LATENCY_ERRORS).name = constants.latencyFilename;
    named = byName();
    compareStandardStreams(named);
    step = Step::NAMING;

    if (streams.output == StreamState::CLOSED) {
        *out << program << ": standard output is closed - exiting" << std::endl;
        return false;
    }
    if (streams.output == StreamState::NOT_WRITABLE) {
        *out << program << ": standard output is not open for writing - exiting" << std::endl;
        return false;
    }
    // These two were named before the parameter file was read: a stream on
    // one of them is refused whatever the file says.
    if (isNamedOnTheCommandLine(outputSame) || isNamedOnTheCommandLine(errorSame)) {
        writeStreamClashes();
        *out << CLASH_EXITING << std::endl;
        return false;
    }
    if (!imported) {
        *out << held.str() << ": problem with parameter file - exiting" << std::endl;
        return false;
    }
    return true;
}

bool RunFiles::namesOverwriteNothing()
{
    QUERL_INVARIANT(step == Step::NAMING);
    bool clear = outputsOverwriteNothing(*out, program, named);
    writeStreamClashes();
    clear = clear && !outputSame && !errorSame;
    if (!clear) *out << CLASH_EXITING << std::endl;
    step = Step::CLAIMING;
    return clear;
}

std::ostream* RunFiles::claimLatencyErrorFile()
{
    QUERL_INVARIANT(step == Step::CLAIMING);
    RunFile& f = file(RunFileRole::LATENCY_ERRORS);
    DescriptorStream* stream = f.claim.claim(f.name) ? f.claim.stream() : nullptr;
    if (stream == nullptr) reportCannotOpen("LatencyCheck::create", "latency error file", f.name, errno);
    return stream;
}

std::FILE* RunFiles::claimHypo71Log(void (*writeStamp)())
{
    QUERL_INVARIANT(step == Step::CLAIMING);
    RunFile& f = file(RunFileRole::HYPO71_LOG);
    writeHypo71Stamp = writeStamp;
    return f.claim.claim(f.name) ? f.claim.handOver("w") : nullptr;
}

bool RunFiles::claimEngineOutputs(std::ostream*& eventFile, std::ostream*& unusedPickFile)
{
    QUERL_INVARIANT(step == Step::CLAIMING);
    eventFile = nullptr;
    unusedPickFile = nullptr;
    RunFile& events = file(RunFileRole::EVENTS);
    DescriptorStream* eventStream = events.claim.claim(events.name) ? events.claim.stream() : nullptr;
    if (eventStream == nullptr) {
        std::cerr << "Querl::create: cannot open event file '" << events.name << "'" << std::endl;
        return false;
    }
    RunFile& unused = file(RunFileRole::UNUSED_PICKS);
    DescriptorStream* unusedStream = nullptr;
    if (!unused.name.empty()) {
        unusedStream = unused.claim.claim(unused.name) ? unused.claim.stream() : nullptr;
        if (unusedStream == nullptr) {
            reportCannotOpen("Querl::create", "unused-pick file", unused.name, errno);
            return false;
        }
    }
    eventFile = eventStream;
    unusedPickFile = unusedStream;
    return true;
}

bool RunFiles::claimRelocationLog()
{
    RunFile& log = file(RunFileRole::RELOCATION_LOG);
    const char* unfit = nullptr;
    int error = 0;
    if (log.claim.claim(log.name, OutputClaim::Mode::APPENDED)) {
        struct stat st;
        if (fstat(log.claim.descriptor(), &st) != 0) error = errno;
        else unfit = unfitForTheRelocationLog(st);
    } else {
        error = errno;
        unfit = unfitForTheRelocationLog(error);
    }
    if (unfit != nullptr) *out << unfitRelocationLogLine(program, unfit) << std::endl;
    else if (error != 0) reportCannotOpen(*out, program.c_str(), "relocation log", log.name, error);
    else return true;
    *out << ": could not open the relocation log - exiting" << std::endl;
    return false;
}

bool RunFiles::openLogCompareStampAndTruncate(int pickFileDescriptor)
{
    QUERL_INVARIANT(step == Step::CLAIMING);
    step = Step::COMMITTED;
    if (!claimRelocationLog()) return false;
    std::vector<ComparedFile> opened = byDescriptor(pickFileDescriptor);
    if (!outputsOverwriteNothing(*out, program, opened)) {
        *out << CLASH_EXITING << std::endl;
        return false;
    }

    // The stamp is the first thing written to any output: one that fails
    // leaves the others as they were.
    auto truncate = [this](RunFileRole role) {
        RunFile& f = file(role);
        if (f.claim.claimed() && !f.claim.truncate()) writeFailed(labelOf(role), f.name.c_str(), errno);
    };
    truncate(RunFileRole::HYPO71_LOG);
    if (writeHypo71Stamp != nullptr && file(RunFileRole::HYPO71_LOG).claim.claimed()) writeHypo71Stamp();
    for (RunFileRole role : {RunFileRole::EVENTS, RunFileRole::UNUSED_PICKS, RunFileRole::LATENCY_ERRORS})
        truncate(role);

    // Each relocation opens the log by its name again: one made here is
    // given up, so that a run that relocates nothing makes none.
    file(RunFileRole::RELOCATION_LOG).claim.release();
    for (RunFile& f : files) f.claim.keep();
    opened.erase(std::remove_if(opened.begin(), opened.end(),
                                [](const ComparedFile& f) { return f.role == RunFileRole::RELOCATION_LOG; }),
                 opened.end());
    keepRelocationLogApartFrom(std::move(opened));
    return true;
}

bool RunFiles::appendOpenEvents(Querl& querl)
{
    QUERL_INVARIANT(step == Step::COMMITTED);
    RunFile& events = file(RunFileRole::EVENTS);
    const std::string& name = events.name;
    // Made when the engine's outputs were claimed, so it is there.
    DescriptorStream& held = *events.claim.stream();
    struct stat ours;
    if (fstat(held.descriptor(), &ours) != 0) writeFailed("event file", name.c_str(), errno);

    // Never made: the name must still lead to the run's own file.
    const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int openError = errno;
    struct stat now;
    if (fd >= 0 && fstat(fd, &now) == 0 && now.st_dev == ours.st_dev && now.st_ino == ours.st_ino) {
        DescriptorStream append(fd);
        append << querl;
        append.flush();
        if (append.fail()) writeFailed("event file", name.c_str(), errno);
        if (!append.close()) writeFailed("event file", name.c_str(), errno);
        return true;
    }
    if (fd >= 0) ::close(fd);

    std::ostringstream why;
    const bool nameLeadsNowhere = fd < 0 && (openError == ENOENT || openError == ENOTDIR);
    if (fd < 0 && !nameLeadsNowhere) {
        reportCannotOpen(why, "querl", "event file", name, openError);
    } else {
        // The run's file is still somewhere while a name of it is left: the
        // events join the earlier ones there, through the descriptor the run
        // holds, and never go to whatever took the name.
        const bool ourFileRemains = ours.st_nlink > 0;
        const char* what = !nameLeadsNowhere ? "another file has taken its name"
                           : ourFileRemains  ? "it was moved away"
                                             : "it was removed";
        if (ourFileRemains) {
            held << querl;
            held.flush();
            if (held.fail()) writeFailed("event file", name.c_str(), errno);
        }
        why << "querl: event file '" << name << "' is no longer the file this run wrote: " << what << "; "
            << (ourFileRemains ? "the remaining events were appended to the run's file where it is now"
                               : "the remaining events are lost")
            << std::endl;
    }
    std::cerr << CANNOT_APPEND << std::endl << why.str() << std::flush;
    return false;
}

void RunFiles::close()
{
    QUERL_INVARIANT(step == Step::COMMITTED);
    step = Step::CLOSED;
    for (RunFileRole role : {RunFileRole::EVENTS, RunFileRole::UNUSED_PICKS, RunFileRole::LATENCY_ERRORS}) {
        RunFile& f = file(role);
        if (f.claim.claimed() && !f.claim.close()) writeFailed(labelOf(role), f.name.c_str(), errno);
    }
    // The locator's last lines may still wait in the buffer.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) writeFailed("standard output", nullptr, errno);
}
