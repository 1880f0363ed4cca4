// The station-file reader and the HYPO71 locator's read of the same format;
// an accepted station must lie on the earth.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <list>
#include <string>

#include "fuzz_support.h"
#include "hypo71/aevent.h"
#include "querl/mystation.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterScratchDirectory();
    return 0;
}

// Stations are checked only when inputStations accepts the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeInput("info.dat", data, size);
    std::list<MyStation> stations;
    if (inputStations("info.dat", stations, std::cerr)) {
        for (const MyStation& s : stations) {
            if (!(s.latitude() >= -90.0 && s.latitude() <= 90.0))
                propertyBroken("accepted a latitude outside -90..90", s.code());
            // The upper bound of 360 admits the 0..360 longitude convention as well as -180..180.
            if (!(s.longitude() >= -180.0 && s.longitude() <= 360.0))
                propertyBroken("accepted a longitude outside -180..360", s.code());
            if (!(s.elevation() >= -12000.0 && s.elevation() <= 9000.0))
                propertyBroken("accepted an elevation outside -12000..9000 m", s.code());
        }
    }
    // Zero-initialised. The HYPO71 read of the same format runs on every input, accepted or not,
    // and cleanTheAEvent releases what setupTheAEvent set up.
    AEvent table = {};
    setupTheAEvent(&table, stderr);
    cleanTheAEvent(&table);
    return 0;
}
