#include "querl/run_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>
#include <utility>

#include "querl/descriptor_stream.h"
#include "querl/file_identity.h"
#include "querl/output_failure.h"
#include "querl/run_file_names.h"

namespace {

using Seen = std::vector<std::pair<const RunFile*, FileIdentity>>;

const RunFile* firstSameAs(const Seen& seen, const FileIdentity& identity)
{
    auto same = std::find_if(seen.begin(), seen.end(),
                             [&identity](const auto& other) { return identity.sameFileAs(other.second); });
    return same == seen.end() ? nullptr : same->first;
}

void writeClash(std::ostream& out, const std::string& program, const std::string& what, const RunFile& other)
{
    out << program << ": " << what << " is the same file as the " << other.role << " '" << other.name << "'"
        << std::endl;
}

bool isClosed(int fd)
{
    return fcntl(fd, F_GETFD) < 0 && errno == EBADF;
}

// Nothing can be written to it: a refusal that names standard error as one
// of the run's files goes here when standard output is one too.
std::ostream nowhere(nullptr);

}

bool outputsOverwriteNothing(std::ostream& out, const std::string& program, const std::vector<RunFile>& inputs,
                             const std::vector<RunFile>& outputs)
{
    Seen seen;
    for (const RunFile& input : inputs) seen.emplace_back(&input, FileIdentity::of(input.name));

    bool clear = true;
    for (const RunFile& output : outputs) {
        if (output.name.empty()) continue;
        FileIdentity identity = FileIdentity::of(output.name);
        if (const RunFile* same = firstSameAs(seen, identity)) {
            writeClash(out, program, output.role + " '" + output.name + "'", *same);
            clear = false;
        }
        seen.emplace_back(&output, identity);
    }
    return clear;
}

bool RunFiles::settleStandardStreams(const std::string& program)
{
    const bool outputClosed = isClosed(STDOUT_FILENO);
    for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (!isClosed(fd)) continue;
        int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            ::close(null);
        }
    }
    if (outputClosed) {
        std::cerr << program << ": standard output is closed - exiting" << std::endl;
        return false;
    }
    return true;
}

RunFiles::RunFiles(std::string _program, const std::string& pickFilename, const std::string& paramFilename,
                   const Querl::Param& param)
    : program(std::move(_program)),
      inputs{
          {"pick file", pickFilename},
          {"parameter file", paramFilename},
          {"station file", param.networkConfigFilename},
          {"HYPO71 station file", runFileName::HYPO71_STATIONS},
          {"velocity model", param.velmodFilename},
      },
      // The logs first, so that an output named as one names the log.
      outputs{
          {"relocation log", runFileName::RELOCATION_LOG},
          {"HYPO71 log", runFileName::HYPO71_LOG},
          {"event file", param.eventFilename},
          {"unused-pick file", param.unusedPickFilename},
          {"latency error file", param.latencyFilename},
      },
      out(&std::cerr)
{
}

std::ostream& RunFiles::messages() const
{
    return *out;
}

bool RunFiles::namesOverwriteNothing()
{
    Seen seen;
    for (const RunFile& file : inputs) seen.emplace_back(&file, FileIdentity::of(file.name));
    for (const RunFile& file : outputs)
        if (!file.name.empty()) seen.emplace_back(&file, FileIdentity::of(file.name));

    // Standard output and error may share one file; neither may be another.
    const RunFile* stdoutSame = firstSameAs(seen, FileIdentity::ofDescriptor(STDOUT_FILENO));
    const RunFile* stderrSame = firstSameAs(seen, FileIdentity::ofDescriptor(STDERR_FILENO));
    if (stderrSame != nullptr) out = stdoutSame == nullptr ? &std::cout : &nowhere;

    bool clear = outputsOverwriteNothing(*out, program, inputs, outputs);
    if (stdoutSame != nullptr) writeClash(*out, program, "standard output", *stdoutSame);
    if (stderrSame != nullptr) writeClash(*out, program, "standard error", *stderrSame);
    return clear && stdoutSame == nullptr && stderrSame == nullptr;
}

bool RunFiles::claimsOverwriteNothing(int pickFileDescriptor, LatencyCheck& latencyCheck, Querl& querl) const
{
    Seen seen;
    seen.emplace_back(&inputs[0], FileIdentity::ofDescriptor(pickFileDescriptor));
    std::for_each(inputs.begin() + 1, inputs.end(),
                  [&seen](const RunFile& file) { seen.emplace_back(&file, FileIdentity::of(file.name)); });
    seen.emplace_back(&outputs[0], FileIdentity::of(outputs[0].name));
    seen.emplace_back(&outputs[1], FileIdentity::of(outputs[1].name));

    const std::pair<const RunFile*, OutputClaim*> claims[] = {
        {&outputs[2], &querl.eventFileClaim()},
        {&outputs[3], &querl.unusedPickFileClaim()},
        {&outputs[4], &latencyCheck.outputClaim()},
    };
    bool clear = true;
    for (const auto& claim : claims) {
        if (!claim.second->claimed()) continue;
        FileIdentity identity = FileIdentity::ofDescriptor(claim.second->descriptor());
        if (const RunFile* same = firstSameAs(seen, identity)) {
            writeClash(*out, program, claim.first->role + " '" + claim.first->name + "'", *same);
            clear = false;
        }
        seen.emplace_back(claim.first, identity);
    }
    if (!clear)
        for (const auto& claim : claims) claim.second->release();
    return clear;
}

void RunFiles::truncateOutputs(LatencyCheck& latencyCheck, Querl& querl) const
{
    querl.openOutputs();
    latencyCheck.openOutput();
}

bool RunFiles::appendOpenEvents(Querl& querl, int& error) const
{
    const std::string name = querl.getEventFilename();
    int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    DescriptorStream append(fd);
    append << querl;
    append.flush();
    if (append.fail()) writeFailed("event file", name.c_str(), errno);
    if (!append.close()) writeFailed("event file", name.c_str(), errno);
    return true;
}

void RunFiles::close(LatencyCheck& latencyCheck, Querl& querl) const
{
    querl.closeOutputs();
    latencyCheck.close();
    // The locator's last lines may still wait in the buffer.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) writeFailed("standard output", nullptr, errno);
}
