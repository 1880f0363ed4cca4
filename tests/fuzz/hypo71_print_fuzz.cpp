// The HYPO71 locator's whole location on any print file: the external
// program is replaced by a function that leaves the input as "hypo71.prt",
// so the deck is written, the print file read, the solution stored and the
// event logged as in a run.
#include <cstdio>
#include <list>
#include <sstream>
#include <string>
#include <unistd.h>

#include "fuzz_support.h"
#include "hypo71.h"
#include "querl/constants.h"

extern Constants constants;

namespace {

const uint8_t* printData = nullptr;
size_t printSize = 0;
std::ostringstream logged;

const char* const stationTable =
    "SY 1001 HHZ 100 3 1.0 0 SYD 45.3252 8.0376 713 0 0 0 0 0\n"
    "SY 1002 HHZ 100 3 1.0 0 ABC 45.3252 8.4688 814 0 0 0 0 0\n"
    "SY 1003 HHZ 100 3 1.0 0 ZZZZ 45.6142 8.7248 1199 0 0 0 0 0\n"
    "SY 1004 HHZ 100 3 1.0 0 AB 45.9381 8.4898 2024 0 0 0 0 0\n";

Hypo71::HypoPick pick(const char* code, double time, const char* hint, bool sPhase)
{
    Hypo71::HypoPick p;
    p.stationCodeStr = code;
    p.pickTime = time;
    p.phaseHintStr = hint;
    p.polarityStr = "U";
    p.importedWeight = 0;
    p.hasRelatedPPick = sPhase;
    return p;
}

}

extern "C" int system(const char*)
{
    writeInput("hypo71.prt", printData, printSize);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterScratchDirectory();
    writeText("info.dat", stationTable);
    writeText("reset.hdr", "RESET CARD\n");
    writeText("velmod.hdr", "5.5 0.0\n6.5 15.0\n");
    writeText("control.hdr", " 10.    50.   200.  1.73\n");
    writeText("instruction.hdr", "                 1\n");
    constants.depthStart = 5.0f;
    constants.depthStep = 5.0f;
    constants.maxDepthTry = 1;
    if (!Hypo71::initialise(stderr)) std::abort();
    Hypo71::useLog(logged, "hypo71.log");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    printData = data;
    printSize = size;
    std::list<Hypo71::HypoPick> picks = {
        pick("SYD", 1622505903.25, "P", false), pick("ABC", 1622505904.5, "P", false),
        pick("ZZZZ", 1622505905.75, "P", false), pick("AB", 1622505906.0, "P", false),
        pick("SYD", 1622505907.5, "S", true)};
    Hypo71 locator;
    Hypo71::Sol sol;
    locator.locate(picks, sol);
    printData = nullptr;
    printSize = 0;
    // The log and the trace file would grow with every input.
    logged.str("");
    unlink("time.dat");
    return 0;
}
