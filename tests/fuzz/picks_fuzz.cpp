// The pick reader is a file-level function of the program, so the harness
// takes the program's unit in whole and runs it on every input as the pick
// file, with a small fixed network around it.
#define main querl_main
#include "main.cpp"
#undef main

#include <new>
#include <unistd.h>

#include "fuzz_support.h"

namespace {

const char* const stationTable =
    "SY 1001 HHZ 100 3 1.0 0 QR01 45.3252 8.0376 713 0 0 0 0 0\n"
    "SY 1002 HHZ 100 3 1.0 0 QR02 45.3252 8.4688 814 0 0 0 0 0\n"
    "SY 1003 HHZ 100 3 1.0 0 QR03 45.3252 8.8539 2201 0 0 0 0 0\n"
    "SY 1007 HHZ 100 3 1.0 0 QR07 45.6830 8.0346 355 0 0 0 0 0\n"
    "SY 1008 HHZ 100 3 1.0 0 QR08 45.6454 8.4391 1958 0 0 0 0 0\n"
    "SY 1009 HHZ 100 3 1.0 0 QR09 45.6142 8.7248 1199 0 0 0 0 0\n"
    "SY 1013 HHZ 100 3 1.0 0 QR13 45.9814 8.1259 262 0 0 0 0 0\n"
    "SY 1014 HHZ 100 3 1.0 0 QR14 45.9381 8.4898 2024 0 0 0 0 0\n"
    "SY 1015 HHZ 100 3 1.0 0 QR15 46.0330 8.7787 1935 0 0 0 0 0\n";

const char* const parameters =
    "stackSpacing: 25\n"
    "stackDepth: 20\n"
    "eventThreshold: 5\n"
    "pToSVelocityRatio: 1.75\n"
    "networkConfigFilename: info.dat\n"
    "velmodFilename: velmod.hdr\n";

const char* const model = "5.5 0.0\n6.0 4.0\n6.4 12.0\n6.9 22.0\n8.0 32.0\n";

// Every run starts from the program's state before main.
void resetProgram()
{
    delete kestrumObj;
    kestrumObj = nullptr;
    delete[] velmod.v;
    delete[] velmod.top;
    velmod = VelMod();
    querl.~Querl();
    new (&querl) Querl();
    latencyCheck.~LatencyCheck();
    new (&latencyCheck) LatencyCheck();
    constants = Constants();
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterScratchDirectory();
    silenceStandardOutput();
    writeText("info.dat", stationTable);
    writeText("params.txt", parameters);
    writeText("velmod.hdr", model);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    resetProgram();
    writeInput("picks.txt", data, size);
    unlink("loc.debug");
    char name[] = "querl";
    char picks[] = "picks.txt";
    char params[] = "params.txt";
    char* argv[] = {name, picks, params, nullptr};
    querl_main(3, argv);
    return 0;
}
