// The parameter reader on any file; an accepted file must hold only values
// that a run can use.
#include <climits>
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "querl/constants.h"

namespace {

void checkAccepted(const Constants& c)
{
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
        if (!std::isfinite(n.value)) propertyBroken("accepted a value that is not finite", n.name);
    }
    // A count read from text starting with '-' wraps far beyond any int.
    if (c.eventThreshold < 1 || c.eventThreshold > static_cast<uint32_t>(INT_MAX))
        propertyBroken("accepted eventThreshold below 1", std::to_string(c.eventThreshold));
    if (!(c.stackSpacing > 0.0f)) propertyBroken("accepted stackSpacing not above 0", std::to_string(c.stackSpacing));
    if (!(c.pToSVelocityRatio > 0.0f))
        propertyBroken("accepted pToSVelocityRatio not above 0", std::to_string(c.pToSVelocityRatio));
    const struct {
        const char* name;
        float value;
    } nonNegative[] = {
        {"stackWindow", c.stackWindow},
        {"associationThreshold", c.associationThreshold},
        {"pPickResidualCutoff", c.pPickResidualCutoff},
        {"latencyValue", c.latencyValue},
    };
    for (const auto& n : nonNegative) {
        if (n.value < 0.0f) propertyBroken("accepted a negative value", n.name);
    }
}

}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeInput("params.txt", data, size);
    Constants c;
    if (c.import("querl", "params.txt")) checkAccepted(c);
    return 0;
}
