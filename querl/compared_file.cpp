/*
 * Checks that none of a run's output files is the same file as a file listed before it, and
 * reports each clash as one line. The order of RunFileRole matters twice: isOutput treats every
 * role from RELOCATION_LOG on as an output, and outputsOverwriteNothing compares each output only
 * with the entries ahead of it in the list. labelOf gives the words for both sides of a clash
 * line. writeClash formats that line from the two files.
 */
#include "querl/compared_file.h"

#include <algorithm>

const char* labelOf(RunFileRole role)
{
    // A value outside the enumerators falls through to the generic "file".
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
    // This depends on the enum order: every role declared after VELOCITY_MODEL counts as an
    // output.
    return role >= RunFileRole::RELOCATION_LOG;
}

const ComparedFile* firstSameAs(const std::vector<ComparedFile>& files, std::vector<ComparedFile>::const_iterator end,
                                const FileIdentity& identity)
{
    auto same = std::find_if(files.begin(), end,
                             [&identity](const ComparedFile& other) { return identity.sameFileAs(other.identity); });
    // Only the first match is returned, so a file equal to several earlier ones is reported
    // against the earliest of them.
    return same == end ? nullptr : &*same;
}

void writeClash(std::ostream& out, const std::string& program, const std::string& what, const ComparedFile& other)
{
    // For example: prog: event file 'a.txt' is the same file as the pick file 'a.txt'.
    out << program << ": " << what << " is the same file as the " << labelOf(other.role) << " '" << other.name << "'"
        << std::endl;
}

bool outputsOverwriteNothing(std::ostream& out, const std::string& program, const std::vector<ComparedFile>& files)
{
    bool clear = true;
    for (auto file = files.begin(); file != files.end(); ++file) {
        if (!isOutput(file->role)) continue;
        // The search stops at file itself, so an output is also compared with earlier outputs.
        // With [PICKS x, RELOCATION_LOG y, EVENTS y], the event file is reported against the
        // relocation log.
        if (const ComparedFile* same = firstSameAs(files, file, file->identity)) {
            writeClash(out, program, std::string(labelOf(file->role)) + " '" + file->name + "'", *same);
            // The loop does not stop at the first clash, so every clashing output gets its own
            // line.
            clear = false;
        }
    }
    return clear;
}
