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
#include "querl/output_failure.h"
#include "querl/run_file_names.h"

namespace {

const char* const CLASH_EXITING = ": an output file would overwrite an input or another output - exiting";

const char* labelOf(RunFileRole role)
{
    switch (role) {
    case RunFileRole::PICKS: return "pick file";
    case RunFileRole::PARAMETERS: return "parameter file";
    case RunFileRole::STATIONS: return "station file";
    case RunFileRole::HYPO71_STATIONS: return "HYPO71 station file";
    case RunFileRole::VELOCITY_MODEL: return "velocity model";
    case RunFileRole::RELOCATION_LOG: return "relocation log";
    case RunFileRole::HYPO71_LOG: return "HYPO71 log";
    case RunFileRole::EVENTS: return "event file";
    case RunFileRole::UNUSED_PICKS: return "unused-pick file";
    case RunFileRole::LATENCY_ERRORS: return "latency error file";
    }
    return "file";
}

bool isOutput(RunFileRole role)
{
    return role >= RunFileRole::RELOCATION_LOG;
}

bool isNamedOnTheCommandLine(const ComparedFile& file)
{
    return file.label == labelOf(RunFileRole::PICKS) || file.label == labelOf(RunFileRole::PARAMETERS);
}

const ComparedFile* firstSameAs(const std::vector<ComparedFile>& files, std::vector<ComparedFile>::const_iterator end,
                                const FileIdentity& identity)
{
    auto same = std::find_if(files.begin(), end,
                             [&identity](const ComparedFile& other) { return identity.sameFileAs(other.identity); });
    return same == end ? nullptr : &*same;
}

void writeClash(std::ostream& out, const std::string& program, const std::string& what, const ComparedFile& other)
{
    out << program << ": " << what << " is the same file as the " << other.label << " '" << other.name << "'"
        << std::endl;
}

bool isClosed(int fd)
{
    return fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

// Nothing can be written to it: a refusal that names standard error as one
// of the run's files goes here when standard output cannot take it either.
std::ostream nowhere(nullptr);

}

bool outputsOverwriteNothing(std::ostream& out, const std::string& program, const std::vector<ComparedFile>& files)
{
    bool clear = true;
    for (auto file = files.begin(); file != files.end(); ++file) {
        if (!file->isOutput) continue;
        if (const ComparedFile* same = firstSameAs(files, file, file->identity)) {
            writeClash(out, program, file->label + " '" + file->name + "'", *same);
            clear = false;
        }
    }
    return clear;
}

StandardOutput RunFiles::settleStandardStreams()
{
    StandardOutput output = StandardOutput::WRITABLE;
    if (isClosed(STDOUT_FILENO)) {
        output = StandardOutput::CLOSED;
    } else {
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) output = StandardOutput::NOT_WRITABLE;
    }
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!isClosed(fd)) continue;
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            ::close(null);
        }
    }
    return output;
}

RunFiles::RunFiles(std::string _program, StandardOutput _standardOutput, const std::string& pickFilename,
                   const std::string& paramFilename)
    : program(std::move(_program)), standardOutput(_standardOutput), out(&std::cerr)
{
    file(RunFileRole::PICKS).name = pickFilename;
    file(RunFileRole::PARAMETERS).name = paramFilename;
    file(RunFileRole::HYPO71_STATIONS).name = runFileName::HYPO71_STATIONS;
    file(RunFileRole::RELOCATION_LOG).name = runFileName::RELOCATION_LOG;
    file(RunFileRole::HYPO71_LOG).name = runFileName::HYPO71_LOG;
}

RunFiles::~RunFiles()
{
    giveUpClaims();
    removeUnwrittenRelocationLog();
}

std::vector<ComparedFile> RunFiles::byName() const
{
    std::vector<ComparedFile> list;
    for (size_t n = 0; n < files.size(); ++n) {
        const RunFileRole role = static_cast<RunFileRole>(n);
        if (files[n].name.empty()) continue;
        list.push_back({labelOf(role), files[n].name, isOutput(role), FileIdentity::of(files[n].name)});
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
        opened.push_back({labelOf(role), f.name, isOutput(role), identity});
    }
    return opened;
}

void RunFiles::compareStandardStreams(const std::vector<ComparedFile>& candidates)
{
    auto sameAs = [&candidates](int fd) {
        const ComparedFile* same = firstSameAs(candidates, candidates.end(), FileIdentity::ofDescriptor(fd));
        return same == nullptr ? ComparedFile() : *same;
    };
    // A standard output closed or read-only was given /dev/null or cannot
    // be written: either way it is no run file, and takes no line.
    outputSame = standardOutput == StandardOutput::WRITABLE ? sameAs(STDOUT_FILENO) : ComparedFile();
    errorSame = sameAs(STDERR_FILENO);
    const bool outputTakesLines = standardOutput == StandardOutput::WRITABLE && outputSame.label.empty();
    out = errorSame.label.empty() ? &std::cerr : outputTakesLines ? &std::cout : &nowhere;
}

void RunFiles::writeStreamClashes() const
{
    if (!outputSame.label.empty()) writeClash(*out, program, "standard output", outputSame);
    if (!errorSame.label.empty()) writeClash(*out, program, "standard error", errorSame);
}

bool RunFiles::readParameters(Constants& constants)
{
    std::ostringstream held;
    const bool imported =
        constants.import(program.c_str(), file(RunFileRole::PARAMETERS).name.c_str(), held);
    // A refused parameter file leaves the defaults and the names read before
    // the refused line: the run would have written those files, so they are
    // protected all the same.
    file(RunFileRole::STATIONS).name = constants.networkConfigFilename;
    file(RunFileRole::VELOCITY_MODEL).name = constants.velmodFilename;
    file(RunFileRole::EVENTS).name = constants.eventFilename;
    file(RunFileRole::UNUSED_PICKS).name = constants.unusedPickFilename;
    file(RunFileRole::LATENCY_ERRORS).name = constants.latencyFilename;
    named = byName();
    compareStandardStreams(named);

    if (standardOutput == StandardOutput::CLOSED) {
        *out << program << ": standard output is closed - exiting" << std::endl;
        return false;
    }
    if (standardOutput == StandardOutput::NOT_WRITABLE) {
        *out << program << ": standard output is not open for writing - exiting" << std::endl;
        return false;
    }
    // These two were named before the parameter file was read: a stream on
    // one of them is refused whatever the file says.
    if ((!outputSame.label.empty() && isNamedOnTheCommandLine(outputSame)) ||
        (!errorSame.label.empty() && isNamedOnTheCommandLine(errorSame))) {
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
    bool clear = outputsOverwriteNothing(*out, program, named);
    writeStreamClashes();
    clear = clear && outputSame.label.empty() && errorSame.label.empty();
    if (!clear) *out << CLASH_EXITING << std::endl;
    return clear;
}

std::ostream* RunFiles::claimLatencyErrorFile()
{
    RunFile& f = file(RunFileRole::LATENCY_ERRORS);
    DescriptorStream* stream = f.claim.claim(f.name) ? f.claim.stream() : nullptr;
    if (stream == nullptr) {
        reportCannotOpen("LatencyCheck::create", "latency error file", f.name, errno);
        f.claim.release();
    }
    return stream;
}

std::FILE* RunFiles::claimHypo71Log()
{
    RunFile& f = file(RunFileRole::HYPO71_LOG);
    if (!f.claim.claim(f.name)) return nullptr;
    // The locator owns its stream and closes it; the claim keeps its own
    // descriptor of the file to compare and empty it by.
    const int own = fcntl(f.claim.descriptor(), F_DUPFD_CLOEXEC, 0);
    std::FILE* log = own < 0 ? nullptr : fdopen(own, "w");
    if (log == nullptr) {
        if (own >= 0) ::close(own);
        f.claim.release();
    }
    return log;
}

bool RunFiles::claimEngineOutputs(std::ostream*& eventFile, std::ostream*& unusedPickFile)
{
    eventFile = nullptr;
    unusedPickFile = nullptr;
    RunFile& events = file(RunFileRole::EVENTS);
    DescriptorStream* eventStream = events.claim.claim(events.name) ? events.claim.stream() : nullptr;
    if (eventStream == nullptr) {
        std::cerr << "Querl::create: cannot open event file '" << events.name << "'" << std::endl;
        events.claim.release();
        return false;
    }
    RunFile& unused = file(RunFileRole::UNUSED_PICKS);
    DescriptorStream* unusedStream = nullptr;
    if (!unused.name.empty()) {
        unusedStream = unused.claim.claim(unused.name) ? unused.claim.stream() : nullptr;
        if (unusedStream == nullptr) {
            reportCannotOpen("Querl::create", "unused-pick file", unused.name, errno);
            unused.claim.release();
            events.claim.release();
            return false;
        }
    }
    eventFile = eventStream;
    unusedPickFile = unusedStream;
    return true;
}

bool RunFiles::compareAndTruncate(int pickFileDescriptor)
{
    RunFile& log = file(RunFileRole::RELOCATION_LOG);
    if (!log.claim.claim(log.name, true)) {
        reportCannotOpen(*out, program.c_str(), "relocation log", log.name, errno);
        *out << ": could not open the relocation log - exiting" << std::endl;
        giveUpClaims();
        return false;
    }
    if (!outputsOverwriteNothing(*out, program, byDescriptor(pickFileDescriptor))) {
        *out << CLASH_EXITING << std::endl;
        giveUpClaims();
        return false;
    }

    for (RunFileRole role : {RunFileRole::EVENTS, RunFileRole::UNUSED_PICKS, RunFileRole::LATENCY_ERRORS,
                             RunFileRole::HYPO71_LOG}) {
        RunFile& f = file(role);
        if (f.claim.claimed() && !f.claim.truncate()) writeFailed(labelOf(role), f.name.c_str(), errno);
    }
    // Each relocation opens the log by its name again; a log made here is
    // removed at the end if none wrote to it.
    struct stat st;
    if (!log.claim.madePath().empty() && fstat(log.claim.descriptor(), &st) == 0) {
        relocationLogMade = log.claim.madePath();
        relocationLogDevice = st.st_dev;
        relocationLogInode = st.st_ino;
    }
    for (RunFile& f : files) f.claim.keep();
    log.claim.close();
    file(RunFileRole::HYPO71_LOG).claim.close();
    return true;
}

bool RunFiles::appendOpenEvents(Querl& querl)
{
    RunFile& events = file(RunFileRole::EVENTS);
    const std::string& name = events.name;
    DescriptorStream* held = events.claim.stream();
    struct stat ours;
    if (held == nullptr || fstat(held->descriptor(), &ours) != 0) {
        std::cerr << ": cannot open output file to append remaining events" << std::endl;
        reportCannotOpen("querl", "event file", name, errno);
        return false;
    }

    // Never made: the name must still lead to the run's own file.
    const int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool nameLeadsNowhere = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
    if (fd < 0 && !nameLeadsNowhere) {
        const int error = errno;
        std::cerr << ": cannot open output file to append remaining events" << std::endl;
        reportCannotOpen("querl", "event file", name, error);
        return false;
    }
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

    // The run's file is still somewhere while a name of it is left: the
    // events join the earlier ones there, through the descriptor the run
    // holds, and never go to whatever took the name.
    const bool ourFileRemains = ours.st_nlink > 0;
    const char* what = !nameLeadsNowhere ? "another file has taken its name"
                       : ourFileRemains  ? "it was moved away"
                                         : "it was removed";
    if (ourFileRemains) {
        *held << querl;
        held->flush();
        if (held->fail()) writeFailed("event file", name.c_str(), errno);
    }
    std::cerr << ": cannot open output file to append remaining events" << std::endl;
    std::cerr << "querl: event file '" << name << "' is no longer the file this run wrote: " << what << "; "
              << (ourFileRemains ? "the remaining events were appended to the run's file where it is now"
                                 : "the remaining events are lost")
              << std::endl;
    return false;
}

void RunFiles::close()
{
    for (RunFileRole role : {RunFileRole::EVENTS, RunFileRole::UNUSED_PICKS, RunFileRole::LATENCY_ERRORS}) {
        RunFile& f = file(role);
        if (f.claim.claimed() && !f.claim.close()) writeFailed(labelOf(role), f.name.c_str(), errno);
    }
    // The locator's last lines may still wait in the buffer.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) writeFailed("standard output", nullptr, errno);
}

void RunFiles::giveUpClaims()
{
    for (RunFile& f : files) f.claim.release();
}

void RunFiles::removeUnwrittenRelocationLog()
{
    if (relocationLogMade.empty()) return;
    struct stat st;
    if (stat(relocationLogMade.c_str(), &st) == 0 && st.st_dev == relocationLogDevice &&
        st.st_ino == relocationLogInode && st.st_size == 0)
        unlink(relocationLogMade.c_str());
    relocationLogMade.clear();
}
