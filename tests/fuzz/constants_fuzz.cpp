// The parameter reader on any file; an accepted file must hold only values
// that a run can use.
#include <cmath>
#include <iostream>
#include <string>

#include "fuzz_support.h"
#include "querl/constants.h"

namespace {

// Runs only on a file that import accepted. Each float is checked for finiteness, eventThreshold
// must be at least 1, four fields must be above 0 and two must not be negative. The first failure
// aborts through propertyBroken, naming the field.
void checkAccepted(const Constants& c)
{
    // Each value is paired with its field name so that a finding says which parameter broke.
    const struct {
        const char* name;
        float value;
    } numbers[] = {
        {"stackSpacing", c.stackSpacing},
        {"stackDepth", c.stackDepth},
        {"stackWindow", c.stackWindow},
        {"associationThreshold", c.associationThreshold},
        {"pEventWindow", c.pEventWindow},
        {"sEventWindow", c.sEventWindow},
        {"pToSVelocityRatio", c.pToSVelocityRatio},
        {"eventCutoff", c.eventCutoff},
        {"pPickResidualCutoff", c.pPickResidualCutoff},
        {"sPickResidualCutoff", c.sPickResidualCutoff},
        {"latencyValue", c.latencyValue},
        {"maxPRes", c.maxPRes},
        {"maxSRes", c.maxSRes},
        {"maxResOff", c.maxResOff},
        {"maxSpickDiff", c.maxSpickDiff},
        {"maxCorrLength", c.maxCorrLength},
        {"depthStart", c.depthStart},
        {"depthStep", c.depthStep},
        {"minAreaLong", c.minAreaLong},
        {"maxAreaLong", c.maxAreaLong},
        {"minAreaLat", c.minAreaLat},
        {"maxAreaLat", c.maxAreaLat},
    };
    for (const auto& n : numbers) {
        // isfinite rejects NaN as well as both infinities.
        if (!std::isfinite(n.value)) propertyBroken("accepted a value that is not finite", n.name);
    }
    // Every count from 1 up to the unsigned limit is one the reader keeps.
    if (c.eventThreshold < 1) propertyBroken("accepted eventThreshold below 1", std::to_string(c.eventThreshold));
    const struct {
        const char* name;
        float value;
    } positive[] = {
        {"stackSpacing", c.stackSpacing},
        {"associationThreshold", c.associationThreshold},
        {"pToSVelocityRatio", c.pToSVelocityRatio},
        {"pPickResidualCutoff", c.pPickResidualCutoff},
    };
    for (const auto& n : positive) {
        // Written as a negated test so that a NaN also fails, since every comparison with NaN is
        // false.
        if (!(n.value > 0.0f)) propertyBroken("accepted a value not above 0", n.name);
    }
    const struct {
        const char* name;
        float value;
    } nonNegative[] = {
        {"stackWindow", c.stackWindow},
        {"latencyValue", c.latencyValue},
    };
    for (const auto& n : nonNegative) {
        // A NaN passes this test, but the finiteness loop above has already rejected it.
        if (n.value < 0.0f) propertyBroken("accepted a negative value", n.name);
    }
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Runs once, before any input, so every params.txt written below lands in the harness's own
    // directory.
    enterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each input replaces the previous file whole under the same fixed name.
    writeInput("params.txt", data, size);
    Constants c;
    // A refused file is an expected outcome, and its messages go to std::cerr. Only an accepted
    // file can break a property.
    if (c.import("querl", "params.txt", std::cerr)) checkAccepted(c);
    return 0;
}
