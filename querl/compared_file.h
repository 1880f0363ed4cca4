#ifndef QUERL_COMPARED_FILE_H
#define QUERL_COMPARED_FILE_H

#include <ostream>
#include <string>
#include <vector>

#include "querl/file_identity.h"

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

constexpr int RUN_FILE_ROLES = static_cast<int>(RunFileRole::LATENCY_ERRORS) + 1;

// What the file is to the user, as lines name it: "event file".
const char* labelOf(RunFileRole role);
bool isOutput(RunFileRole role);

// A file of the run as one comparison sees it.
struct ComparedFile {
    RunFileRole role;
    std::string name;
    FileIdentity identity;
};

// The first of [files.begin(), end) that is the same file; null when none.
const ComparedFile* firstSameAs(const std::vector<ComparedFile>& files, std::vector<ComparedFile>::const_iterator end,
                                const FileIdentity& identity);

// "<program>: <what> is the same file as the <label> '<name>'"
void writeClash(std::ostream& out, const std::string& program, const std::string& what, const ComparedFile& other);

// True when no output is the same file as a file before it in the list.
// Otherwise writes to out, for each output that is, one line naming it and
// the first such file.
bool outputsOverwriteNothing(std::ostream& out, const std::string& program, const std::vector<ComparedFile>& files);

#endif
