/*
 * Reads a velocity-model file of velocity and layer-top pairs into the 1-based arrays the
 * travel-time routine takes. create opens the file and hands it to loadVelMod, which checks every
 * line and collects the layers in file order. create then copies them into new arrays from index 1
 * on, with index 0 a copy of index 1. nl counts array entries, one more than the layers.
 * lookupVelocity reads those arrays, so it needs a create that returned true.
 */
#include "querl/velmod.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "querl/text_line.h"

namespace {

// The head-wave tables of the travel-time routine hold this many layers.
const std::size_t maxLayers = 35;

// Layer tops from above the highest land to the centre of the earth.
const double highestTop = -10.0;
const double deepestTop = 6371.0;

}

// No layers and null arrays until a create succeeds.
VelMod::VelMod() : nl(0), v(nullptr), top(nullptr) {}

// The arrays are shared by every copy and live until the process ends.
VelMod::~VelMod() {}

bool VelMod::create(std::string velmodFilename, std::ostream& messages)
{
    FILE* in = fopen(velmodFilename.c_str(), "r");
    if (in == nullptr) {
        messages << "[Querl] VelMod::create: cannot open '" << velmodFilename << "'" << std::endl;
        return false;
    }

    std::list<VelModItem> items;
    // loadVelMod writes its own refusal line, so create adds none on this path.
    if (!loadVelMod(in, items, "velocity model '" + velmodFilename + "'", messages)) {
        fclose(in);
        return false;
    }
    if (items.empty()) {
        messages << "[Querl] VelMod::create: velocity model has too few entries" << std::endl;
        fclose(in);
        return false;
    }
    // Keeps the layer count within the head-wave tables' size: 35 layers pass, 36 are refused.
    if (items.size() > maxLayers) {
        messages << "[Querl] VelMod::create: velocity model has too many entries (" << items.size()
                 << " layers, at most " << maxLayers << ")" << std::endl;
        fclose(in);
        return false;
    }
    fclose(in);

    // One entry more than the layers, for index 0: three layers give nl 4 and entries 0 to 3.
    nl = static_cast<tInteger>(items.size()) + 1;
    v = new (std::nothrow) tDouble[nl];
    top = new (std::nothrow) tDouble[nl];
    if (v == nullptr || top == nullptr) {
        messages << "[Querl] VelMod::create: memory allocation error" << std::endl;
        delete[] v;
        delete[] top;
        v = nullptr;
        top = nullptr;
        return false;
    }

    tInteger n = 1;
    for (const VelModItem& item : items) {
        v[n] = item.v;
        top[n] = item.top;
        ++n;
    }
    // Index 0 mirrors layer 1, which is what lookupVelocity returns for a depth above top[1].
    v[0] = v[1];
    top[0] = top[1];
    return true;
}

// Returns the velocity of the last layer whose top is at or above depth; the scan stops at the
// first top below depth, which works because loadVelMod keeps tops non-decreasing. With tops 0, 5,
// 10 a depth of 7 gives v[2], and a depth equal to a top takes the layer that starts there.
double VelMod::lookupVelocity(double depth) const
{
    double velocity = v[0];
    for (tInteger i = 1; i < nl; ++i) {
        if (top[i] > depth) break;
        velocity = v[i];
    }
    return velocity;
}

bool loadVelMod(FILE* in, std::list<VelModItem>& items, const std::string& name, std::ostream& messages)
{
    char line[255];
    int lineNumber = 0;
    // The top of the layer read before, as written; empty before the first.
    std::string aboveText;
    double above = 0.0;
    for (;;) {
        memset(line, 0, sizeof line);
        LineKind kind = LineKind::TEXT;
        // A cut line ends the reading, so its rest is never waited for.
        if (!readLine(line, sizeof line, in, kind, LongLineRest::LEFT)) break;
        ++lineNumber;

        const std::string where = "[Querl] loadVelMod: " + name + " line " + std::to_string(lineNumber);
        // Any line that readLine does not class as plain text ends the loading with a refusal.
        if (kind != LineKind::TEXT) {
            messages << where << " " << lineFault(kind, sizeof line) << std::endl;
            return false;
        }

        const char* separators = "\t \n";
        char* first = strtok(line, separators);
        // A blank or whitespace-only line is skipped; tokens after the second are ignored.
        if (first == nullptr) continue;
        char* second = strtok(nullptr, separators);
        if (second == nullptr) {
            messages << "[Querl] loadVelMod: line " << lineNumber
                     << " of the velocity model holds one value, velocity and layer top expected"
                     << std::endl;
            return false;
        }

        auto refuse = [&](const char* what, const char* token, const std::string& why) {
            messages << where << ": " << what << " '" << token << "' " << why << std::endl;
            return false;
        };
        VelModItem item;
        // Each value is parsed first and range-checked after, so a refusal names the first rule
        // the token breaks.
        if (!readWholeNumber(first, item.v)) return refuse("velocity", first, "is not a number");
        if (!(std::isfinite(item.v) && item.v > 0.0))
            return refuse("velocity", first, "must be finite and greater than zero");
        if (!readWholeNumber(second, item.top)) return refuse("layer top", second, "is not a number");
        if (!(item.top >= highestTop && item.top <= deepestTop))
            return refuse("layer top", second, "must lie between -10 and 6371 km");
        // The travel-time routine takes the layers in file order; equal tops
        // give a layer of no thickness, which it handles.
        if (!aboveText.empty() && item.top < above)
            return refuse("layer top", second, "is not below the top of the layer before it (" + aboveText + ")");
        above = item.top;
        aboveText = second;
        items.push_back(item);
    }
    // The loop also ends at end of file, so ferror is what tells a read failure apart; the items
    // read so far stay in the list either way.
    if (ferror(in)) {
        messages << "[Querl] loadVelMod: read error in the velocity model after line " << lineNumber
                 << std::endl;
        return false;
    }
    return true;
}
