#include "querl/grid_check.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <unistd.h>

#include "querl/cartesian.h"
#include "querl/position.h"
#include "querl/stack.h"
#include "querl/station_frame.h"

namespace {

// Enough to catch a model that breaks at some depth or distance, few enough
// to cost nothing beside building the grid.
const long maxDepthsTried = 2000;
const int distanceSteps = 32;

double physicalMemory()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<double>::infinity();
    return static_cast<double>(pages) * static_cast<double>(pageSize);
}

// The grid widens each span equally at both ends to a whole number of cells.
double cells(double extent, double ss) { return std::trunc(extent / ss) + 1.0; }

// A heap block costs its size and the allocator's header word, in steps of
// two words.
double heapBlock(double bytes)
{
    const double word = sizeof(void*);
    return std::ceil((bytes + word) / (2.0 * word)) * (2.0 * word);
}

// A node once filled with a pick of every station: the node, its travel
// time to every station and the three words that count the nodes sharing
// those times, and an entry per station (its trial origin time, entry
// number, handle of the shared pick and the size of the cluster it starts)
// in the storage that the entries grow to by doubling. The picks themselves
// are shared by all nodes and left out.
double filledNodeBytes(double stations)
{
    double entries = 1.0;
    while (entries < stations) entries *= 2.0;
    return static_cast<double>(sizeof(StackNode)) + heapBlock(stations * sizeof(float)) +
           heapBlock(3.0 * sizeof(void*)) + heapBlock(entries * sizeof(StackNode::Entry));
}

}

bool checkGrid(const Querl::Param& param, const std::list<MyStation>& stationList, std::ostream& messages)
{
    const double ss = param.stackSpacing;
    if (param.ttFunc == nullptr || stationList.empty() || !(ss > 0.0)) return true;

    const Cartesian cart = stationFrame(stationList);
    const float big = std::numeric_limits<float>::max();

    Position min(big, big, big);
    Position max(-big, -big, -big);
    for (const MyStation& station : stationList) {
        float x = 0.0f;
        float y = 0.0f;
        if (!cart.toXYZ(static_cast<float>(station.longitude()), static_cast<float>(station.latitude()), &x, &y))
            return true;
        checkMinMax(Position(x, y, static_cast<float>(station.elevation() * static_cast<double>(0.001f))), min, max);
    }
    min.z = -param.stackDepth;

    const double nx = cells(max.x - min.x, ss);
    const double ny = cells(max.y - min.y, ss);
    const double nz = cells(max.z - min.z, ss);
    const double nodes = nx * ny * nz;
    const double bytes = nodes * filledNodeBytes(static_cast<double>(stationList.size()));
    const double memory = physicalMemory();
    if (!(bytes <= memory)) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(0) << "Querl::create: the grid of " << nodes << " nodes (" << nx
             << " x " << ny << " x " << nz << ") over " << stationList.size() << " stations needs "
             << std::ceil(bytes / 1048576.0) << " MB, more than the " << std::floor(memory / 1048576.0)
             << " MB of this machine";
        messages << text.str() << std::endl;
        return false;
    }

    const double bottom = min.z - (nz * ss - (max.z - min.z)) / 2.0;
    const double reach = std::hypot(nx * ss, ny * ss);
    const long last = static_cast<long>(nz) - 1;
    const long samples = std::min(last, maxDepthsTried);
    Position receiver(0.0f, 0.0f, 0.0f);
    for (long s = 0; s <= samples; ++s) {
        const long k = samples == 0 ? 0 : s * last / samples;
        Position source(0.0f, 0.0f, static_cast<float>(bottom + (static_cast<double>(k) + 0.5) * ss));
        for (int d = 0; d <= distanceSteps; ++d) {
            receiver.x = static_cast<float>(reach * d / distanceSteps);
            float angle = 0.0f;
            float t = param.ttFunc(source, receiver, angle);
            if (!std::isfinite(t)) {
                messages << "[Querl] velocity model '" << param.velmodFilename << "': the travel time from depth "
                         << -source.z << " km to distance " << receiver.x << " km is " << t
                         << ", not a finite number" << std::endl;
                return false;
            }
        }
    }
    return true;
}
