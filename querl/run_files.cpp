#include "querl/run_files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "hypo71.h"
#include "querl/descriptor_stream.h"
#include "querl/invariant.h"
#include "querl/output_failure.h"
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
    // An O_PATH descriptor reads as O_RDONLY too.
    if ((flags & O_ACCMODE) == O_RDONLY) return StreamState::NOT_WRITABLE;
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
    // Another claim of this run on a file that one made would keep it from
    // being removed: those go first.
    for (RunFile& f : files)
        if (!f.claim.madeTheFile()) f.claim.close();
}

template <typename Body>
bool RunFiles::step(Step from, Body body)
{
    QUERL_INVARIANT(at == from);
    at = Step::REFUSED;
    const bool succeeded = body();
    if (succeeded) at = static_cast<Step>(static_cast<int>(from) + 1);
    return succeeded;
}

std::FILE* RunFiles::refusalFile() const
{
    QUERL_INVARIANT(out != &nowhere);
    return out == &std::cout ? stdout : stderr;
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

std::vector<ComparedFile> RunFiles::byDescriptor(int pickFileDescriptor, int relocationLogDescriptor) const
{
    std::vector<ComparedFile> opened;
    for (size_t n = 0; n < files.size(); ++n) {
        const RunFileRole role = static_cast<RunFileRole>(n);
        const RunFile& f = files[n];
        FileIdentity identity;
        if (role == RunFileRole::PICKS) identity = FileIdentity::ofDescriptor(pickFileDescriptor);
        else if (role == RunFileRole::RELOCATION_LOG) identity = FileIdentity::ofDescriptor(relocationLogDescriptor);
        else if (!isOutput(role)) identity = FileIdentity::of(f.name);
        else if (f.claim.stream() != nullptr) identity = FileIdentity::ofDescriptor(f.claim.stream()->descriptor());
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
    // A closed one was given /dev/null, where a refusal would be lost.
    const bool errorTakesLines = streams.error == StreamState::WRITABLE && !errorSame;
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
    return step(Step::READING, [&] {
        std::ostringstream held;
        const bool imported =
            constants.import(program.c_str(), file(RunFileRole::PARAMETERS).name.c_str(), held);
        // A refused parameter file leaves the defaults and every name the
        // file gives: the run would have written those files, so they are
        // protected all the same.
        file(RunFileRole::STATIONS).name = constants.networkConfigFilename;
        file(RunFileRole::VELOCITY_MODEL).name = constants.velmodFilename;
        file(RunFileRole::EVENTS).name = constants.eventFilename;
        file(RunFileRole::UNUSED_PICKS).name = constants.unusedPickFilename;
        file(RunFileRole::LATENCY_ERRORS).name = constants.latencyFilename;
        named = byName();
        compareStandardStreams(named);

        if (streams.output == StreamState::CLOSED) {
            *out << program << ": standard output is closed - exiting" << std::endl;
            return false;
        }
        if (streams.output == StreamState::NOT_WRITABLE) {
            *out << program << ": standard output is not open for writing - exiting" << std::endl;
            return false;
        }
        // These two were named before the parameter file was read: a stream
        // on one of them is refused whatever the file says.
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
    });
}

bool RunFiles::namesOverwriteNothing()
{
    return step(Step::PARAMETERS_READ, [&] {
        bool clear = outputsOverwriteNothing(*out, program, named);
        writeStreamClashes();
        clear = clear && !outputSame && !errorSame;
        if (!clear) *out << CLASH_EXITING << std::endl;
        return clear;
    });
}

bool RunFiles::claim(RunFileRole role)
{
    RunFile& f = file(role);
    return f.claim.claim(f.name);
}

bool RunFiles::claimLatencyErrorFile()
{
    return step(Step::NAMES_CLEAR, [&] {
        if (claim(RunFileRole::LATENCY_ERRORS)) return true;
        reportCannotOpen(*out, "LatencyCheck::create", "latency error file", file(RunFileRole::LATENCY_ERRORS).name,
                         errno);
        return false;
    });
}

bool RunFiles::claimHypo71Log()
{
    return step(Step::LATENCY_ERRORS_CLAIMED, [&] {
        if (claim(RunFileRole::HYPO71_LOG)) return true;
        *out << "Hypo71::initialise: cannot open log file for writing" << std::endl;
        return false;
    });
}

bool RunFiles::claimEngineOutputs()
{
    return step(Step::HYPO71_LOG_CLAIMED, [&] {
        if (!claim(RunFileRole::EVENTS)) {
            *out << "Querl::create: cannot open event file '" << file(RunFileRole::EVENTS).name << "'" << std::endl;
            return false;
        }
        const std::string& unused = file(RunFileRole::UNUSED_PICKS).name;
        if (!unused.empty() && !claim(RunFileRole::UNUSED_PICKS)) {
            reportCannotOpen(*out, "Querl::create", "unused-pick file", unused, errno);
            return false;
        }
        return true;
    });
}

RelocationLog RunFiles::keptApartFrom(const std::vector<ComparedFile>& opened) const
{
    std::vector<RelocationLog::KeptApart> apart;
    for (const ComparedFile& f : opened) {
        if (f.role == RunFileRole::RELOCATION_LOG) continue;
        apart.push_back({std::string("the ") + labelOf(f.role) + " '" + f.name + "'", f.identity});
    }
    // As at start-up: a stream that cannot be written takes nothing.
    if (streams.output == StreamState::WRITABLE)
        apart.push_back({"standard output", FileIdentity::ofDescriptor(STDOUT_FILENO)});
    if (streams.error == StreamState::WRITABLE)
        apart.push_back({"standard error", FileIdentity::ofDescriptor(STDERR_FILENO)});
    return RelocationLog(std::move(apart));
}

bool RunFiles::compareAndHandOver(int pickFileDescriptor, Querl& engine, LatencyCheck& latency, Kestrum& locator)
{
    return step(Step::ENGINE_OUTPUTS_CLAIMED, [&] {
        const int logDescriptor = RelocationLog::openAtStartUp(*out, program);
        if (logDescriptor < 0) return false;
        const std::vector<ComparedFile> opened = byDescriptor(pickFileDescriptor, logDescriptor);
        // Never removed, even when it was made just now: another run may
        // be writing it already.
        ::close(logDescriptor);
        if (!outputsOverwriteNothing(*out, program, opened)) {
            *out << CLASH_EXITING << std::endl;
            return false;
        }

        // The stamp is the first thing written to any output: one that
        // fails leaves the others as they were.
        auto truncated = [this](RunFileRole role) -> DescriptorStream* {
            RunFile& f = file(role);
            if (f.claim.stream() != nullptr && !f.claim.truncate()) writeFailed(labelOf(role), f.name.c_str(), errno);
            return f.claim.stream();
        };
        Hypo71::useLog(*truncated(RunFileRole::HYPO71_LOG), file(RunFileRole::HYPO71_LOG).name);
        std::ostream* events = truncated(RunFileRole::EVENTS);
        std::ostream* unusedPicks = truncated(RunFileRole::UNUSED_PICKS);
        std::ostream* latencyErrors = truncated(RunFileRole::LATENCY_ERRORS);
        for (RunFile& f : files) f.claim.keep();
        engine.writeTo(events, unusedPicks);
        latency.writeTo(latencyErrors);
        locator.relocationLog = keptApartFrom(opened);
        return true;
    });
}

bool RunFiles::appendOpenEventsAndClose(Querl& engine)
{
    return step(Step::HANDED_OVER, [&] {
        const bool appended = appendOpenEvents(engine);
        for (RunFileRole role :
             {RunFileRole::HYPO71_LOG, RunFileRole::EVENTS, RunFileRole::UNUSED_PICKS, RunFileRole::LATENCY_ERRORS}) {
            RunFile& f = file(role);
            if (!f.claim.close()) writeFailed(labelOf(role), f.name.c_str(), errno);
        }
        // The locator's last lines may still wait in the buffer.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) writeFailed("standard output", nullptr, errno);
        return appended;
    });
}

bool RunFiles::appendOpenEvents(Querl& querl)
{
    RunFile& events = file(RunFileRole::EVENTS);
    const std::string& name = events.name;
    // Made when the engine's outputs were claimed, so it is there.
    DescriptorStream& held = *events.claim.stream();
    struct stat ours;
    if (fstat(held.descriptor(), &ours) != 0) writeFailed("event file", name.c_str(), errno);

    // Never made: the name must still lead to the run's own file. Opened
    // without waiting, since a FIFO put at the name would hold the run.
    const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    struct stat now;
    if (fd >= 0 && fstat(fd, &now) == 0 && now.st_dev == ours.st_dev && now.st_ino == ours.st_ino) {
        // The run's own device writes as it did all along.
        if (!S_ISREG(now.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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
    // A FIFO without a reader at the name fails with ENXIO: another file.
    const bool anotherFile = fd >= 0 || openError == ENXIO;
    if (!anotherFile && !nameLeadsNowhere) {
        reportCannotOpen(why, "querl", "event file", name, openError);
    } else {
        // The run's file is still somewhere while a name of it is left: the
        // events join the earlier ones there, through the descriptor the run
        // holds, and never go to whatever took the name.
        const bool ourFileRemains = ours.st_nlink > 0;
        const char* what = anotherFile      ? "another file has taken its name"
                           : ourFileRemains ? "it was moved away"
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
    *out << CANNOT_APPEND << std::endl << why.str() << std::flush;
    return false;
}
