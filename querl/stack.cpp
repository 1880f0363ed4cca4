// The grid of trial hypocentres: its nodes, each holding the picks in reach
// with the origin times they imply there and its largest cluster of them,
// and the grid's walks over the nodes.
#include "querl/stack.h"
#include "querl/first_by_index.h"
#include "querl/invariant.h"
#include "querl/merge_scratch.h"
#include "querl/search_near.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace {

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

bool candidateCmpGT(const Stack::Candidate& c1, const Stack::Candidate& c2)
{
    if (c1.size != c2.size) return c1.size > c2.size;
    return c1.rms < c2.rms;
}

namespace {

// The mean and rms of the times that `time` reads from the n items from
// first on, so that a node needs no copy of its times to measure them.
template <class It, class Time>
double meanOf(It first, size_t n, Time time)
{
    if (n == 0) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i, ++first) sum += time(*first);
    return sum / static_cast<double>(n);
}

template <class It, class Time>
double rmsOf(It first, size_t n, Time time)
{
    if (n == 0) return 999.0;
    double mean = meanOf(first, n, time);
    // The running sum is single precision on purpose: candidate order
    // depends on the exact rms values.
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i, ++first) {
        double d = mean - time(*first);
        sum = static_cast<float>(static_cast<double>(sum) + d * d);
    }
    return std::sqrt(static_cast<double>(sum) / static_cast<double>(n));
}

const auto itself = [](double t) { return t; };
const auto pickOriginTime = [](const MyPick& p) { return p.originTime; };
const auto entryOriginTime = [](const StackNode::Entry& e) { return e.originTime; };

} // namespace

double meanOriginTime(const double* times, size_t n)
{
    return meanOf(times, n, itself);
}

double rmsOriginTime(const double* times, size_t n)
{
    return rmsOf(times, n, itself);
}

bool Interval::operator<(const Interval& other) const
{
    return size() < other.size();
}

namespace {

// Origin-time order of a node; a time that is not a number goes last, so
// the order stays a strict weak one.
bool originLess(double a, double b)
{
    return a < b || (!std::isnan(a) && std::isnan(b));
}

} // namespace

double Interval::averageOriginTime() const
{
    return meanOf(begin(), size(), pickOriginTime);
}

double Interval::averageRMS() const
{
    return rmsOf(begin(), size(), pickOriginTime);
}

StackNode::StackNode() : StackNode(Position(), ArrayPosition()) {}

StackNode::StackNode(const Position& _position, const ArrayPosition& _arrayPosition)
    : sortedUpTo(0),
      lastSeq(0),
      oldestPickTime(std::numeric_limits<double>::infinity()),
      clustersValid(false),
      clusterThreshold(0.0f),
      bestStart(0),
      rmsValid(false),
      bestRms(0.0f),
      bestOrigin(0.0),
      nStations(0),
      position(_position),
      arrayPosition(_arrayPosition)
{
}

bool StackNode::create(std::list<Position> stationPositionList, TravelTimeFunction tt1d, std::ostream& messages)
{
    nStations = static_cast<int>(stationPositionList.size());
    if (nStations == 0) {
        messages << "StackNode::create: no station positions given" << std::endl;
        return false;
    }
    std::unique_ptr<float[]> times(new (std::nothrow) float[static_cast<size_t>(nStations)]);
    if (times == nullptr) {
        messages << "StackNode::create: memory allocation error" << std::endl;
        return false;
    }
    int n = 0;
    for (const Position& station : stationPositionList) {
        float angle = 0.0f;
        times[n++] = tt1d(position, station, angle);
    }
    stationTimes = std::move(times);
    return true;
}

bool StackNode::associate(int id, MyPick pick)
{
    return associateShared(id, SharedPick(std::move(pick)));
}

bool StackNode::associateShared(int id, const SharedPick& pick)
{
    float travelTime = stationTimes[id];
    if (travelTime < NODE_REACH_SECONDS) insert(pick->pickTime - static_cast<double>(travelTime), pick);
    return true;
}

// A new pick goes behind the picks of equal time. It joins the clusters of
// the earlier starts that reach it, and starts one of its own; no other
// cluster changes, so only those are looked at to keep the largest.
void StackNode::insert(double originTime, const SharedPick& pick)
{
    QUERL_INVARIANT(!clustersValid || bestStart < entries.size());
    // Behind the picks of equal time: the upper bound, near the end where
    // picks mostly enter.
    size_t p = static_cast<size_t>(
        partitionPointNearEnd(entries.begin(), entries.end(),
                              [originTime](const Entry& e) { return !originLess(originTime, e.originTime); }) -
        entries.begin());
    QUERL_INVARIANT(p == 0 || !originLess(originTime, entries[p - 1].originTime));
    QUERL_INVARIANT(p == entries.size() || originLess(originTime, entries[p].originTime));
    // The share is taken only once the entry has its place: growing the
    // storage may throw, and a share taken before would then be held by no
    // entry.
    entries.insert(entries.begin() + static_cast<long>(p), Entry{originTime, lastSeq + 1, SharedPick(), 0});
    entries[p].pick = pick.share();
    ++lastSeq;
    if (pick->pickTime < oldestPickTime) oldestPickTime = pick->pickTime;
    if (!clustersValid) return;

    const double threshold = static_cast<double>(clusterThreshold);
    const bool hadPicks = entries.size() > 1;
    size_t oldBest = bestStart >= p && hadPicks ? bestStart + 1 : bestStart;
    std::uint32_t oldBestSize = hadPicks ? entries[oldBest].clusterSize : 0;

    // The clusters it reaches lie just around it.
    size_t lo = static_cast<size_t>(
        partitionPointNearEnd(entries.begin(), entries.begin() + static_cast<long>(p),
                              [originTime, threshold](const Entry& e) { return !(originTime <= e.originTime + threshold); }) -
        entries.begin());
    size_t end = static_cast<size_t>(
        partitionPointNearStart(entries.begin() + static_cast<long>(p), entries.end(),
                                [originTime, threshold](const Entry& e) { return e.originTime <= originTime + threshold; }) -
        entries.begin());
    entries[p].clusterSize = static_cast<std::uint32_t>(end - p);
    for (size_t s = lo; s < p; ++s) ++entries[s].clusterSize;

    // The largest cluster, the latest-starting among equals. Clusters outside
    // the range are no larger than the old best, which starts after those
    // that equal it.
    size_t best = hadPicks ? oldBest : p;
    auto better = [this, &best](size_t s) {
        const std::uint32_t size = entries[s].clusterSize;
        if (size > entries[best].clusterSize || (size == entries[best].clusterSize && s > best)) best = s;
    };
    for (size_t s = lo; s < p; ++s) better(s);
    better(p);
    if (best != oldBest || entries[best].clusterSize != oldBestSize) rmsValid = false;
    bestStart = best;
}

void StackNode::forgetClusters()
{
    clustersValid = false;
    rmsValid = false;
}

// Each cluster ends at the first time that is not at most its stop time,
// and the stop times grow with the start, so one pass with two indices
// measures them all.
void StackNode::recomputeClusters()
{
    const double threshold = static_cast<double>(clusterThreshold);
    const size_t n = entries.size();
    size_t end = 0;
    bestStart = 0;
    for (size_t s = 0; s < n; ++s) {
        double stopTime = entries[s].originTime + threshold;
        end = std::max(end, s);
        while (end < n && entries[end].originTime <= stopTime) ++end;
        entries[s].clusterSize = static_cast<std::uint32_t>(end - s);
        if (entries[s].clusterSize >= entries[bestStart].clusterSize) bestStart = s;
    }
    clustersValid = true;
    rmsValid = false;
}

bool StackNode::bestCluster(unsigned int eventThreshold, float originThreshold, size_t& size, float& rms,
                            double& originTime)
{
    if (entries.size() < eventThreshold) return false;
    sortedUpTo = lastSeq;
    if (entries.empty()) return false;
    if (!clustersValid || !(clusterThreshold == originThreshold)) {
        clusterThreshold = originThreshold;
        recomputeClusters();
    }
    size = entries[bestStart].clusterSize;
    if (size < eventThreshold) return false;
    if (!rmsValid) {
        const auto cluster = entries.begin() + static_cast<long>(bestStart);
        bestRms = static_cast<float>(rmsOf(cluster, size, entryOriginTime));
        bestOrigin = meanOf(cluster, size, entryOriginTime);
        rmsValid = true;
    }
    rms = bestRms;
    originTime = bestOrigin;
    return true;
}

Torv::Event StackNode::candidateEvent() const
{
    std::list<MyPick> cluster;
    size_t size = entries[bestStart].clusterSize;
    for (size_t i = bestStart; i < bestStart + size; ++i) cluster.push_back(entries[i].trialPick());
    return Torv::Event(bestOrigin, bestRms, position, std::move(cluster));
}

size_t StackNode::candidateStationCount() const
{
    std::vector<const std::string*> codes;
    codes.reserve(entries[bestStart].clusterSize);
    for (size_t i = bestStart; i < bestStart + entries[bestStart].clusterSize; ++i)
        codes.push_back(&entries[i].pick->stationCode);
    std::sort(codes.begin(), codes.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    return static_cast<size_t>(std::unique(codes.begin(), codes.end(),
                                           [](const std::string* a, const std::string* b) { return *a == *b; }) -
                               codes.begin());
}

// Equals the straightforward form: a stable sort of the list by trial
// origin time, then the largest cluster built from each start.
bool StackNode::identifyEvent(unsigned int eventThreshold, float originThreshold, Torv::Event& event)
{
    size_t size = 0;
    float rms = 0.0f;
    double originTime = 0.0;
    if (!bestCluster(eventThreshold, originThreshold, size, rms, originTime)) return false;
    event = candidateEvent();
    return true;
}

void StackNode::listOrder(std::vector<const Entry*>& order) const
{
    order.clear();
    size_t since = 0;
    for (const Entry& e : entries) {
        if (e.seq <= sortedUpTo)
            order.push_back(&e);
        else
            ++since;
    }
    if (since == 0) return;
    size_t sorted = order.size();
    for (const Entry& e : entries)
        if (e.seq > sortedUpTo) order.push_back(&e);
    std::sort(order.begin() + static_cast<long>(sorted), order.end(),
              [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
}

template <class Pred>
void StackNode::removeEntriesIf(Pred gone)
{
    // The removed entries' shares end up behind `kept`; erase gives them back.
    auto kept = std::remove_if(entries.begin(), entries.end(), gone);
    if (kept == entries.end()) return;
    entries.erase(kept, entries.end());
    oldestPickTime = std::accumulate(entries.begin(), entries.end(), std::numeric_limits<double>::infinity(),
                                     [](double oldest, const Entry& e) { return std::min(oldest, e.pick->pickTime); });
    forgetClusters();
}

unsigned int StackNode::cleanOldPicks(float cutoffTime, std::list<MyPick>& oldPickList)
{
    double cutoff = static_cast<double>(cutoffTime);
    if (!holdsOlderThan(cutoff)) return static_cast<unsigned int>(entries.size());
    std::vector<const Entry*> order;
    listOrder(order);
    for (const Entry* e : order)
        if (e->pick->pickTime < cutoff) oldPickList.push_back(e->trialPick());
    dropOlderThan(cutoff);
    return static_cast<unsigned int>(entries.size());
}

void StackNode::dropOlderThan(double cutoff)
{
    if (!holdsOlderThan(cutoff)) return;
    removeEntriesIf([cutoff](const Entry& e) { return e.pick->pickTime < cutoff; });
}

void StackNode::removeIndexes(const IndexSet& gone)
{
    removeEntriesIf([&gone](const Entry& e) { return gone.contains(e.pick->index); });
}

// A table over the span of indexes when that is not much wider than the
// list, a sorted search otherwise.
IndexSet::IndexSet(const std::list<MyPick>& picks)
{
    sorted.reserve(picks.size());
    for (const MyPick& p : picks) sorted.push_back(p.index);
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) return;
    lo = sorted.front();
    long long span = static_cast<long long>(sorted.back()) - lo + 1;
    if (!indexTableFits(span, sorted.size())) return;
    dense = true;
    marked.assign(static_cast<size_t>(span), 0);
    for (int i : sorted) marked[static_cast<size_t>(i - lo)] = 1;
}

void StackNode::cleanPicks(std::list<MyPick>& cleanPickList)
{
    removeIndexes(IndexSet(cleanPickList));
}

void StackNode::tidyPicks(std::list<MyPick>& tidyPickList)
{
    std::list<MyPick> mine;
    std::vector<const Entry*> order;
    listOrder(order);
    for (const Entry* e : order) mine.push_back(e->trialPick());
    tidyPickList.merge(mine);
    clearPicks();
}

void StackNode::clearPicks()
{
    entries.clear();
    oldestPickTime = std::numeric_limits<double>::infinity();
    forgetClusters();
}

void StackNode::checkInvariants() const
{
#ifdef QUERL_CHECKS
    QUERL_INVARIANT(sortedUpTo <= lastSeq);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        QUERL_INVARIANT(e.seq >= 1 && e.seq <= lastSeq && e.pick.holders() >= 1);
        if (i == 0) continue;
        const Entry& before = entries[i - 1];
        QUERL_INVARIANT(!originLess(e.originTime, before.originTime));
        QUERL_INVARIANT(originLess(before.originTime, e.originTime) || before.seq < e.seq);
    }
    QUERL_INVARIANT(oldestPickTime ==
                    std::accumulate(entries.begin(), entries.end(), std::numeric_limits<double>::infinity(),
                                    [](double oldest, const Entry& e) { return std::min(oldest, e.pick->pickTime); }));
    if (!clustersValid) {
        QUERL_INVARIANT(!rmsValid);
        return;
    }
    QUERL_INVARIANT(!entries.empty() && bestStart < entries.size());
    // The time order makes each cluster the run of entries from its start
    // that are not later than its stop time.
    const double threshold = static_cast<double>(clusterThreshold);
    for (auto s = entries.begin(); s != entries.end(); ++s) {
        const double stopTime = s->originTime + threshold;
        auto end = std::partition_point(s, entries.end(),
                                        [stopTime](const Entry& e) { return e.originTime <= stopTime; });
        QUERL_INVARIANT(s->clusterSize == static_cast<std::uint32_t>(end - s));
    }
    auto largest = std::max_element(entries.rbegin(), entries.rend(),
                                    [](const Entry& a, const Entry& b) { return a.clusterSize < b.clusterSize; });
    QUERL_INVARIANT(bestStart == static_cast<size_t>(entries.rend() - largest) - 1);
    if (!rmsValid) return;
    const auto cluster = entries.begin() + static_cast<long>(bestStart);
    QUERL_INVARIANT(bestRms == static_cast<float>(rmsOf(cluster, cluster->clusterSize, entryOriginTime)));
    QUERL_INVARIANT(bestOrigin == meanOf(cluster, cluster->clusterSize, entryOriginTime));
#endif
}

void StackNode::clean()
{
    stationTimes.reset();
}

Stack::Stack() : idx(-1, -1, -1) {}

Stack::~Stack() = default;

bool Stack::create(float ss, float sd, TravelTimeFunction ttFunc, std::list<Position> stationPositionList,
                   std::ostream& messages)
{
    if (!(ss > 0.0f)) {
        messages << "Stack::create: stack spacing must be greater than zero" << std::endl;
        return false;
    }
    if (stationPositionList.empty()) {
        messages << "Stack::create: no station positions given" << std::endl;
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
        messages << "Stack::create: grid dimensions out of range" << std::endl;
        return false;
    }
    idx = ArrayIndex(nx, ny, nz);

    nodes.reset(new (std::nothrow) StackNode[static_cast<size_t>(idx.number())]);
    if (nodes == nullptr) {
        messages << "Stack::create: memory allocation error" << std::endl;
        return false;
    }

    const float half = ss * 0.5f;
    for (int k = 0; k < nz; ++k) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                Position offset(static_cast<float>(i) * ss + half, static_cast<float>(j) * ss + half,
                                static_cast<float>(k) * ss + half);
                StackNode node(min + offset, ArrayPosition(i, j, k));
                if (!node.create(stationPositionList, ttFunc, messages)) {
                    messages << "Stack::create: could not create a stacknode" << std::endl;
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
    // Every node's copy differs only in its trial origin time, which the
    // node keeps beside one shared pick.
    SharedPick shared(std::move(pick));
    for (int n = 0; n < idx.number(); ++n) nodes[n].associateShared(found->second, shared);
    return true;
}

bool Stack::addPick(std::map<std::string, int>& stationMap, const std::list<MyPick>& pickList)
{
    return std::all_of(pickList.begin(), pickList.end(),
                       [&](const MyPick& pick) { return addPick(stationMap, pick); });
}

bool Stack::findCandidates(int eventThreshold, float originThreshold, std::vector<Candidate>& candidates)
{
    bool found = false;
    for (int n = 0; n < idx.number(); ++n) {
        Candidate c{n, 0, 0.0f};
        double originTime = 0.0;
        if (nodes[n].bestCluster(static_cast<unsigned int>(eventThreshold), originThreshold, c.size, c.rms,
                                 originTime)) {
            candidates.push_back(c);
            found = true;
        }
    }
    return found;
}

// Valid until the grid next changes.
Torv::Event Stack::candidateEvent(const Candidate& candidate) const
{
    return nodes[candidate.node].candidateEvent();
}

size_t Stack::candidateStationCount(const Candidate& candidate) const
{
    return nodes[candidate.node].candidateStationCount();
}

bool Stack::identifyNewEvents(int eventThreshold, float originThreshold, std::list<Torv::Event>& newEventList)
{
    std::vector<Candidate> candidates;
    if (!findCandidates(eventThreshold, originThreshold, candidates)) return false;
    for (const Candidate& c : candidates) newEventList.push_back(candidateEvent(c));
    return true;
}

namespace {

// The picks the sources stand for: the caller's as they are, a node's with
// that node's trial origin time.
std::list<MyPick> picksOf(const std::vector<MergeScratch::Source>& sources)
{
    std::list<MyPick> picks;
    for (const MergeScratch::Source& s : sources)
        picks.push_back(s.given != nullptr ? *s.given : s.entry->trialPick());
    return picks;
}

} // namespace

double Stack::ageOutCutoff(const MyPick& pick, float stackWindow)
{
    // Held in single precision: for present-day epoch times the cut-off
    // moves in steps of 128 s.
    float cutoff = static_cast<float>(pick.pickTime - static_cast<double>(stackWindow));
    return static_cast<double>(cutoff);
}

// Equals every node moving its old picks to the list, then a stable sort by
// index keeping the first copy of each pick; the copies are made only of
// those firsts.
bool Stack::cleanOldPicks(const MyPick& pick, float stackWindow, std::list<MyPick>& unusedPickList)
{
    const double cut = ageOutCutoff(pick, stackWindow);
    std::vector<std::pair<int, MergeScratch::Source>> inOrder;
    for (const MyPick& p : unusedPickList) inOrder.push_back({p.index, MergeScratch::Source{p.index, nullptr, &p}});
    std::vector<const StackNode::Entry*> order;
    for (int n = 0; n < idx.number(); ++n) {
        if (!nodes[n].holdsOlderThan(cut)) continue;
        nodes[n].listOrder(order);
        for (const StackNode::Entry* e : order)
            if (e->pick->pickTime < cut)
                inOrder.push_back({e->pick->index, MergeScratch::Source{e->pick->index, e, nullptr}});
    }
    if (inOrder.empty()) return false;

    std::list<MyPick> result = picksOf(firstOfEachIndex(inOrder));
    for (int n = 0; n < idx.number(); ++n) nodes[n].dropOlderThan(cut);
    unusedPickList.swap(result);
    return true;
}

std::vector<float> Stack::leastTravelTimes() const
{
    if (idx.number() <= 0 || nodes == nullptr) return {};
    std::vector<float> least(nodes[0].travelTimes(), nodes[0].travelTimes() + nodes[0].stationCount());
    for (int n = 1; n < idx.number(); ++n)
        std::transform(least.begin(), least.end(), nodes[n].travelTimes(), least.begin(),
                       [](float a, float b) { return std::min(a, b); });
    return least;
}

namespace {

std::atomic<unsigned long> gridChecks{0};

}

unsigned long Stack::checksRun()
{
    return gridChecks.load(std::memory_order_relaxed);
}

void Stack::checkInvariants() const
{
#ifdef QUERL_CHECKS
    gridChecks.fetch_add(1, std::memory_order_relaxed);
    const int count = nodes != nullptr ? idx.number() : 0;
    std::for_each(nodes.get(), nodes.get() + count, [](const StackNode& n) { n.checkInvariants(); });
    checkShareCounts(nodes.get(), count);
    if (scratch) scratch->checkInvariants();
#endif
}

void Stack::checkShareCounts(const StackNode* nodes, int count)
{
#ifdef QUERL_CHECKS
    // Of each pick one owner and the number of entries that hold it. Between
    // the grid's operations no one but the entries holds a share, so a share
    // that no entry holds is one that was never given back.
    std::unordered_map<const MyPick*, std::pair<const SharedPick*, unsigned long>> holding;
    std::vector<const StackNode::Entry*> order;
    for (int n = 0; n < count; ++n) {
        nodes[n].listOrder(order);
        for (const StackNode::Entry* e : order) {
            auto& held = holding[&*e->pick];
            held.first = &e->pick;
            ++held.second;
        }
    }
    for (const auto& held : holding) QUERL_INVARIANT(held.second.first->holders() == held.second.second);
#else
    static_cast<void>(nodes);
    static_cast<void>(count);
#endif
}

void Stack::cleanPicks(std::list<MyPick>& cleanPickList)
{
    const IndexSet gone(cleanPickList);
    for (int n = 0; n < idx.number(); ++n) nodes[n].removeIndexes(gone);
}

// Equals merging every node's list into tidyPickList in node order, then a
// stable sort by index keeping the first copy of each pick; the merge walk
// is followed exactly, so the copy kept is the one that walk puts first.
bool Stack::tidyPicks(std::list<MyPick>& tidyPickList)
{
    size_t held = 0;
    for (int n = 0; n < idx.number(); ++n) held += nodes[n].size() > 0 ? 1 : 0;
    if (!scratch) scratch.reset(new MergeScratch);
    MergeScratch& merged = *scratch;
    merged.reset(std::max<size_t>(4, static_cast<size_t>(std::sqrt(static_cast<double>(held) / 16.0))));

    for (const MyPick& p : tidyPickList) merged.append(p.pickTime, MergeScratch::Source{p.index, nullptr, &p});
    std::vector<const StackNode::Entry*> order;
    for (int n = 0; n < idx.number(); ++n) {
        if (nodes[n].size() == 0) continue;
        nodes[n].listOrder(order);
        merged.merge(order);
    }

    std::list<MyPick> result = picksOf(merged.firsts());
    for (int n = 0; n < idx.number(); ++n) nodes[n].clearPicks();
    tidyPickList.swap(result);
    return !tidyPickList.empty();
}
