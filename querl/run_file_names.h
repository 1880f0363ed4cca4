#ifndef QUERL_RUN_FILE_NAMES_H
#define QUERL_RUN_FILE_NAMES_H

// The files of fixed names that a run reads and writes in its working
// directory, whatever the parameter file says.
namespace runFileName {

// The HYPO71 locator's station table.
constexpr const char* HYPO71_STATIONS = "info.dat";
// The relocation log, appended to by every relocation.
constexpr const char* RELOCATION_LOG = "loc.debug";
// The HYPO71 locator's log, emptied and stamped once the run's files are
// compared.
constexpr const char* HYPO71_LOG = "hypo71.log";

}

#endif
