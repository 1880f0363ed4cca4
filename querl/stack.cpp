#include "querl/stack.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

namespace {

// A station this many seconds of P travel time away, or further, lies out of
// a node's reach.
const float NODE_REACH = 20.0f;

bool sameIndex(const MyPick& p1, const MyPick& p2)
{
    return p1.index == p2.index;
}

// Cell count along one axis, or 0 when the span cannot be laid out in cells
// that the flat int index can address.
int cellCount(float extent, float ss)
{
    float n = std::trunc(extent / ss) + 1.0f;
    if (!(n >= 1.0f && n <= static_cast<float>(INT_MAX / 2))) return 0;
    return static_cast<int>(n);
}

// Widens [lo, hi] equally at both ends to a whole number of cells.
int widenToCells(float& lo, float& hi, float ss)
{
    float extent = hi - lo;
    int n = cellCount(extent, ss);
    if (n == 0) return 0;
    float pad = static_cast<float>(n) * ss - extent;
    lo -= pad * 0.5f;
    hi += pad * 0.5f;
    return n;
}

} // namespace

bool myPickSpecialLT(const MyPick& p1, const MyPick& p2)
{
    return p1.index < p2.index;
}

bool Interval::operator<(const Interval& other) const
{
    return size() < other.size();
}

double Interval::averageOriginTime() const
{
    if (empty()) return 0.0;
    double sum = 0.0;
    for (const MyPick& p : *this) sum += p.originTime;
    return sum / static_cast<double>(size());
}

double Interval::averageRMS() const
{
    if (empty()) return 999.0;
    double mean = averageOriginTime();
    // The running sum is single precision on purpose: candidate order
    // depends on the exact rms values.
    float sum = 0.0f;
    for (const MyPick& p : *this) {
        double d = mean - p.originTime;
        sum = static_cast<float>(static_cast<double>(sum) + d * d);
    }
    return std::sqrt(static_cast<double>(sum) / static_cast<double>(size()));
}

StackNode::StackNode() : nStations(0), stationTimes(nullptr) {}

StackNode::StackNode(const Position& _position, const ArrayPosition& _arrayPosition)
    : nStations(0), stationTimes(nullptr), position(_position), arrayPosition(_arrayPosition)
{
}

StackNode::~StackNode() {}

bool StackNode::create(std::list<Position> stationPositionList, TravelTimeFunction tt1d)
{
    nStations = static_cast<int>(stationPositionList.size());
    if (nStations == 0) {
        std::cerr << "StackNode::create: no station positions given" << std::endl;
        return false;
    }
    stationTimes = new (std::nothrow) float[nStations];
    if (stationTimes == nullptr) {
        std::cerr << "StackNode::create: memory allocation error" << std::endl;
        return false;
    }
    int n = 0;
    for (const Position& station : stationPositionList) {
        float angle = 0.0f;
        stationTimes[n++] = tt1d(position, station, angle);
    }
    return true;
}

bool StackNode::associate(int id, MyPick pick)
{
    float travelTime = stationTimes[id];
    if (travelTime < NODE_REACH) {
        pick.setOriginTime(travelTime);
        pickList.push_back(pick);
    }
    return true;
}

bool StackNode::identifyEvent(unsigned int eventThreshold, float originThreshold, Torv::Event& event)
{
    if (pickList.size() < eventThreshold) return false;
    pickList.sort(comparePickOriginLT);
    if (pickList.empty()) return false;

    // Every pick starts one cluster; the largest wins, the latest-starting
    // among equals. Only the sizes are needed to choose, so the clusters
    // are measured on the sorted origin times rather than built. Each one
    // ends at the first time that is not at most its stop time, so a NaN
    // time or threshold ends it as a walk in list order would.
    std::vector<double> times;
    times.reserve(pickList.size());
    for (const MyPick& p : pickList) times.push_back(p.originTime);

    size_t bestStart = 0;
    size_t bestSize = 0;
    for (size_t s = 0; s < times.size(); ++s) {
        double stopTime = times[s] + static_cast<double>(originThreshold);
        auto end = std::find_if(times.begin() + s, times.end(),
                                [stopTime](double t) { return !(t <= stopTime); });
        size_t size = static_cast<size_t>(std::distance(times.begin() + s, end));
        if (size >= bestSize) {
            bestSize = size;
            bestStart = s;
        }
    }

    Interval cluster;
    auto first = std::next(pickList.begin(), static_cast<long>(bestStart));
    std::copy_n(first, bestSize, std::back_inserter(cluster));
    if (cluster.size() < eventThreshold) return false;

    float rms = static_cast<float>(cluster.averageRMS());
    double originTime = cluster.averageOriginTime();
    event = Torv::Event(originTime, rms, position, cluster);
    return true;
}

unsigned int StackNode::cleanOldPicks(float cutoffTime, std::list<MyPick>& oldPickList)
{
    double cutoff = static_cast<double>(cutoffTime);
    for (auto it = pickList.begin(); it != pickList.end();) {
        auto next = std::next(it);
        if (it->pickTime < cutoff) oldPickList.splice(oldPickList.end(), pickList, it);
        it = next;
    }
    return static_cast<unsigned int>(pickList.size());
}

void StackNode::cleanPicks(std::list<MyPick>& cleanPickList)
{
    for (const MyPick& gone : cleanPickList)
        pickList.remove_if([&gone](const MyPick& p) { return sameIndex(p, gone); });
}

void StackNode::tidyPicks(std::list<MyPick>& tidyPickList)
{
    tidyPickList.merge(pickList);
}

void StackNode::clean()
{
    delete[] stationTimes;
    stationTimes = nullptr;
}

Stack::Stack() : idx(-1, -1, -1), nodes(nullptr) {}

Stack::~Stack()
{
    if (nodes == nullptr) return;
    for (int n = 0; n < idx.number(); ++n) nodes[n].clean();
    delete[] nodes;
    nodes = nullptr;
}

bool Stack::create(float ss, float sd, TravelTimeFunction ttFunc, std::list<Position> stationPositionList)
{
    if (!(ss > 0.0f)) {
        std::cerr << "Stack::create: stack spacing must be greater than zero" << std::endl;
        return false;
    }
    if (stationPositionList.empty()) {
        std::cerr << "Stack::create: no station positions given" << std::endl;
        return false;
    }

    const float big = std::numeric_limits<float>::max();
    min = Position(big, big, big);
    max = Position(-big, -big, -big);
    for (const Position& p : stationPositionList) checkMinMax(p, min, max);

    int nx = 0;
    int ny = 0;
    int nz = 0;
    deduceLatticeParameters(ss, sd, nx, ny, nz);
    if (nx < 1 || ny < 1 || nz < 1 ||
        static_cast<long long>(nx) * ny * nz > static_cast<long long>(INT_MAX)) {
        std::cerr << "Stack::create: grid dimensions out of range" << std::endl;
        return false;
    }
    idx = ArrayIndex(nx, ny, nz);

    nodes = new (std::nothrow) StackNode[idx.number()];
    if (nodes == nullptr) {
        std::cerr << "Stack::create: memory allocation error" << std::endl;
        return false;
    }

    const float half = ss * 0.5f;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                Position offset(static_cast<float>(i) * ss + half, static_cast<float>(j) * ss + half,
                                static_cast<float>(k) * ss + half);
                StackNode node(min + offset, ArrayPosition(i, j, k));
                if (!node.create(stationPositionList, ttFunc)) {
                    std::cerr << "Stack::create: could not create a stacknode" << std::endl;
                    return false;
                }
                nodes[idx(i, j, k)] = node;
            }
        }
    }
    return true;
}

void Stack::deduceLatticeParameters(float ss, float sd, int& nx, int& ny, int& nz)
{
    min.z = -sd;
    nx = widenToCells(min.x, max.x, ss);
    ny = widenToCells(min.y, max.y, ss);
    nz = widenToCells(min.z, max.z, ss);
}

bool Stack::addPick(std::map<std::string, int>& stationMap, MyPick pick)
{
    auto found = stationMap.find(pick.stationCode);
    if (found == stationMap.end()) {
        std::cerr << "Stack::addPick: unknown station code '" << pick.stationCode << "' found in test pick"
                  << std::endl;
        return false;
    }
    for (int n = 0; n < idx.number(); ++n) nodes[n].associate(found->second, pick);
    return true;
}

bool Stack::addPick(std::map<std::string, int>& stationMap, std::list<MyPick> pickList)
{
    return std::all_of(pickList.begin(), pickList.end(),
                       [&](const MyPick& pick) { return addPick(stationMap, pick); });
}

bool Stack::identifyNewEvents(int eventThreshold, float originThreshold, std::list<Torv::Event>& newEventList)
{
    bool found = false;
    Torv::Event event;
    for (int n = 0; n < idx.number(); ++n) {
        if (nodes[n].identifyEvent(static_cast<unsigned int>(eventThreshold), originThreshold, event)) {
            newEventList.push_back(event);
            found = true;
        }
    }
    return found;
}

bool Stack::cleanOldPicks(const MyPick& pick, float stackWindow, std::list<MyPick>& unusedPickList)
{
    // Held in single precision: for present-day epoch times the cut-off
    // moves in steps of 128 s.
    float cutoff = static_cast<float>(pick.pickTime - static_cast<double>(stackWindow));
    for (int n = 0; n < idx.number(); ++n) nodes[n].cleanOldPicks(cutoff, unusedPickList);
    if (unusedPickList.empty()) return false;
    unusedPickList.sort(myPickSpecialLT);
    unusedPickList.unique(sameIndex);
    return true;
}

void Stack::cleanPicks(std::list<MyPick>& cleanPickList)
{
    for (int n = 0; n < idx.number(); ++n) nodes[n].cleanPicks(cleanPickList);
}

bool Stack::tidyPicks(std::list<MyPick>& tidyPickList)
{
    for (int n = 0; n < idx.number(); ++n) nodes[n].tidyPicks(tidyPickList);
    if (tidyPickList.empty()) return false;
    tidyPickList.sort(myPickSpecialLT);
    tidyPickList.unique(sameIndex);
    return true;
}
