// The velocity-model reader, then travel times and velocities over the
// depths and distances of a run; an accepted layer must be usable.
#include <cmath>
#include <iostream>
#include <string>

#include "fuzz_support.h"
#include "querl/traveltime1d.h"
#include "querl/velmod.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeInput("velmod.hdr", data, size);
    VelMod m;
    if (!m.create("velmod.hdr", std::cerr)) return 0;
    for (tInteger i = 1; i < m.nl; ++i) {
        if (!(std::isfinite(m.v[i]) && m.v[i] > 0.0))
            propertyBroken("accepted a velocity that is not finite and above 0", std::to_string(i));
        if (!(m.top[i] >= -10.0 && m.top[i] <= 6371.0))
            propertyBroken("accepted a layer top outside -10..6371 km", std::to_string(i));
    }
    const double depths[] = {-2.0, 0.0, 3.0, 10.0, 30.0, 300.0};
    const double distances[] = {0.0, 0.5, 12.0, 80.0, 400.0};
    for (double depth : depths) {
        m.lookupVelocity(depth);
        for (double delta : distances) {
            double t = 0.0;
            double ain = 0.0;
            TravelTime1D(delta, depth, m.nl - 1, m.v, m.top, t, ain);
        }
    }
    // The program keeps its model to the end; here each input makes one.
    delete[] m.v;
    delete[] m.top;
    return 0;
}
