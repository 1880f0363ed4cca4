#ifndef QUERL_RELOCATION_LOG_H
#define QUERL_RELOCATION_LOG_H

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "querl/file_identity.h"

// The relocation log, loc.debug: every relocation opens it by its name for
// appending and closes it again, so that a log moved away or removed during
// the run is made anew and two runs in one folder append to one log. Start-up
// opens it the same way but never makes it: a log made there could only be
// given up by removing it, and by then another run may be writing it.
//
// Both opens go through one function, which never waits for a reader and
// takes only a regular file or a character device: anything else would hold
// the run or lose its lines. From the comparison at start-up on, the log is
// also kept apart from the files that it must never be.
class RelocationLog {
public:
    // A file the log must never be, as its refusal line names it: "the
    // station file 'info.dat'", "standard output".
    struct KeptApart {
        std::string what;
        FileIdentity identity;
    };

    // Kept apart from nothing: the locator used on its own.
    RelocationLog() = default;
    // A run's log, which no relocation may open before keepApartFrom.
    static RelocationLog ofARun();

    // Opens the log as each relocation will, without making it; a missing
    // log's folder is opened in its place, so the descriptor the log will
    // take is held and a folder the log cannot be made in is refused. -1,
    // with the two refusal lines written to refusals, when it cannot be.
    static int openAtStartUp(std::ostream& refusals, const std::string& program);

    void keepApartFrom(std::vector<KeptApart> files);
    // Opens the log for a relocation, made when missing. A log that cannot
    // be opened, is unfit, or is one of the files it is kept apart from ends
    // the run with a WriteFailure naming it, and nothing is written to it.
    std::FILE* openForARelocation() const;

private:
    std::vector<KeptApart> apartFrom;
    bool compared = true;
};

#endif
