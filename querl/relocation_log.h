#ifndef QUERL_RELOCATION_LOG_H
#define QUERL_RELOCATION_LOG_H

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "querl/file_identity.h"

// The relocation log, loc.debug: every relocation opens it by its name for
// appending and closes it again, so that a log moved away or removed during
// the run is made anew and two runs in one folder append to one log. Start-up
// opens it the same way, making it when missing, so that a folder that
// cannot take it refuses the run before any output is touched; a log once
// made is never removed, since another run may be writing it by then.
//
// Both opens go through one function, which never waits for a reader and
// takes only a regular file or a character device: anything else would hold
// the run or lose its lines. A run's log is kept apart from the files that
// it must never be; only the run's files make one.
class RelocationLog {
public:
    // A file the log must never be, as its refusal line names it: "the
    // station file 'info.dat'", "standard output".
    struct KeptApart {
        std::string what;
        FileIdentity identity;
    };

    // The locator used on its own, with no run's files to keep the log from.
    static RelocationLog keptApartFromNothing();

    // Opens the log as each relocation will, made when missing. -1, with the
    // two refusal lines written to refusals, when it cannot be.
    static int openAtStartUp(std::ostream& refusals, const std::string& program);

    // Opens the log for a relocation, made when missing. A log that cannot
    // be opened, is unfit, or is one of the files it is kept apart from ends
    // the run with a WriteFailure naming it, and nothing is written to it.
    std::FILE* openForARelocation() const;

private:
    friend class RunFiles;
    explicit RelocationLog(std::vector<KeptApart> files) : apartFrom(std::move(files)) {}

    std::vector<KeptApart> apartFrom;
};

#endif
