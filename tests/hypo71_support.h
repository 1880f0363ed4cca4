#ifndef QUERL_TESTS_HYPO71_SUPPORT_H
#define QUERL_TESTS_HYPO71_SUPPORT_H

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "hypo71.h"
#include "hypo71/aevent.h"
#include "querl/constants.h"
#include "test_support.h"

extern Constants constants;

// The four header files of the deck, with a control line whose columns 2 to
// 4 take the trial depth.
inline void writeDeckHeaders()
{
    writeFile("reset.hdr", "RESET CARD\n");
    writeFile("velmod.hdr", "5.5 0.0\n6.5 15.0\n");
    writeFile("control.hdr", " 10.    50.   200.  1.73\n");
    writeFile("instruction.hdr", "                 1\n");
}

// The locator set up in the working directory as at the start of a run, with
// the deck headers, the given station table and short trial depths; the
// parameters are restored and the locator cleaned at the end.
class Hypo71Session {
public:
    Hypo71Session(const std::string& stationTable, int maxDepthTry) : saved(constants)
    {
        constants.depthStart = 5.0f;
        constants.depthStep = 5.0f;
        constants.maxDepthTry = maxDepthTry;
        writeDeckHeaders();
        writeFile("info.dat", stationTable);
        initialised = Hypo71::initialise(stderr);
        Hypo71::useLog(log, "hypo71.log");
        // The solution outlives a location; start as a fresh run.
        aevent.sol = Solution();
        aevent.has_solution = 0;
    }
    ~Hypo71Session()
    {
        CaptureFd quiet(2);
        Hypo71::clean();
        constants = saved;
    }
    Hypo71Session(const Hypo71Session&) = delete;
    Hypo71Session& operator=(const Hypo71Session&) = delete;

    bool initialised;

private:
    Constants saved;
    std::ofstream log{"hypo71.log"};
};

// A shell script standing in for the external program.
inline void installScript(const std::string& body)
{
    writeFile("hypo71pc", "#!/bin/sh\n" + body);
    chmod("hypo71pc", 0755);
}

inline std::string infoLine(const std::string& code, const std::string& lat, const std::string& lon,
                            const std::string& elev)
{
    return "a b c d e f g " + code + " " + lat + " " + lon + " " + elev + " l m n o p\n";
}

// A station table built in the test, freed with the table's own routine.
class Table {
public:
    explicit Table(int n)
    {
        aev = AEvent();
        aev.no_traces = n;
        aev.tr_array = static_cast<Trace*>(calloc(n > 0 ? n : 1, sizeof(Trace)));
    }
    ~Table()
    {
        if (aev.tr_array != nullptr) cleanTheAEvent(&aev);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    Trace& slot(int i) { return aev.tr_array[i]; }
    Trace& station(int i, const char* code, float lat, float lon, float elev)
    {
        Trace& tr = aev.tr_array[i];
        snprintf(tr.stat_code, sizeof tr.stat_code, "%s", code);
        tr.lat = lat;
        tr.lon = lon;
        tr.elav = elev;
        tr.ppick_time = -1.0;
        tr.spick_time = -1.0;
        return tr;
    }

    AEvent aev;
};

#endif
