#ifndef QUERL_STACK_H
#define QUERL_STACK_H

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "querl/arrayindex.h"
#include "querl/event.h"
#include "querl/mypick.h"
#include "querl/node_entry.h"
#include "querl/position.h"
#include "querl/traveltime1d.h"

// A node takes a station's picks only under this P travel time.
const float NODE_REACH_SECONDS = 20.0f;

// A group of a node's picks whose trial origin times agree.
class Interval : public std::list<MyPick> {
public:
    bool operator<(const Interval& other) const;
    double averageOriginTime() const;
    double averageRMS() const;
};

// Mean and rms of trial origin times, with the arithmetic of Interval.
double meanOriginTime(const double* times, size_t n);
double rmsOriginTime(const double* times, size_t n);

// The indexes of a list of picks, asked of every entry of every node. When
// dense, `marked` spans the indexes from lo to the largest and marks exactly
// those of the list; otherwise `sorted` is searched.
class IndexSet {
public:
    explicit IndexSet(const std::list<MyPick>& picks);
    bool contains(int index) const
    {
        if (!dense) return std::binary_search(sorted.begin(), sorted.end(), index);
        long long at = static_cast<long long>(index) - lo;
        return at >= 0 && at < static_cast<long long>(marked.size()) && marked[static_cast<size_t>(at)] != 0;
    }

private:
    std::vector<int> sorted;
    bool dense = false;
    long long lo = 0;
    std::vector<char> marked;  // over [lo, highest] when the span is small
};

// One trial hypocentre: the P travel time to every station and every pick in
// reach, with the origin time it implies at this node. Copies share the
// travel-time table, which is freed when the last of them lets it go.
//
// The picks are held in trial-origin-time order, equal times in the order
// they entered, which is the order the candidate search's stable sort gives;
// picks entered since that sort last ran are told apart by their entry
// number, so the order the straightforward list would have is always known.
// The largest cluster is kept up to date as picks enter, so a search does not
// walk the node.
//
// Invariants (checkInvariants() verifies them):
// - entries are in originLess order of trial origin time, equal times by
//   rising entry number; no entry number exceeds lastSeq, nor does sortedUpTo;
// - oldestPickTime is the least pick time held, infinity when none is;
// - clustersValid: picks are held, each clusterSize counts the entries from
//   its own whose time is at most its time plus clusterThreshold, and
//   bestStart is the latest start of a largest cluster;
// - rmsValid: clustersValid, and bestRms and bestOrigin are the rms and mean
//   of the times of the cluster at bestStart.
class StackNode {
public:
    using Entry = NodeEntry;

    StackNode();
    StackNode(const Position& _position, const ArrayPosition& _arrayPosition);
    StackNode(const StackNode&) = default;
    StackNode& operator=(const StackNode&) = default;
    virtual ~StackNode() = default;

    // Refusal lines go to messages.
    bool create(std::list<Position> stationPositionList, TravelTimeFunction tt1d,
                std::ostream& messages);
    bool associate(int id, MyPick pick);
    bool identifyEvent(unsigned int eventThreshold, float originThreshold, Torv::Event& event);
    unsigned int cleanOldPicks(float cutoffTime, std::list<MyPick>& oldPickList);
    void cleanPicks(std::list<MyPick>& cleanPickList);
    void tidyPicks(std::list<MyPick>& tidyPickList);
    // Lets the travel-time table go.
    void clean();

    // The grid's fast paths.
    bool associateShared(int id, const SharedPick& pick);
    bool bestCluster(unsigned int eventThreshold, float originThreshold, size_t& size, float& rms,
                     double& originTime);
    Torv::Event candidateEvent() const;
    // The stations of the best cluster: the size the candidate event's list
    // has once removeSimilarPicks cuts it to one pick per station.
    size_t candidateStationCount() const;
    bool holdsOlderThan(double cutoff) const { return oldestPickTime < cutoff; }
    void dropOlderThan(double cutoff);
    void removeIndexes(const IndexSet& gone);
    // The picks in the order the straightforward list would hold them.
    void listOrder(std::vector<const Entry*>& order) const;
    size_t size() const { return entries.size(); }
    // The P travel time to each station, in station order.
    const float* travelTimes() const { return stationTimes.get(); }
    int stationCount() const { return nStations; }
    void clearPicks();
    // Aborts with a message when one is broken; does nothing in Release.
    void checkInvariants() const;

private:
    void insert(double originTime, const SharedPick& pick);
    template <class Pred>
    void removeEntriesIf(Pred gone);
    void recomputeClusters();
    void forgetClusters();

    NodeEntries entries;
    std::uint64_t sortedUpTo;          // entries up to this number have been sorted in
    std::uint64_t lastSeq;             // entry number of the latest pick
    double oldestPickTime;
    bool clustersValid;
    float clusterThreshold;
    size_t bestStart;
    bool rmsValid;
    float bestRms;
    double bestOrigin;
    int nStations;
    std::shared_ptr<const float[]> stationTimes;

public:
    Position position;
    ArrayPosition arrayPosition;
};

class MergeScratch;

// The lattice of trial hypocentres over the network. Every walk over the
// nodes goes in flat-index order: x fastest, then y, then z upwards.
class Stack {
public:
    // A node's candidate, without its picks.
    struct Candidate {
        int node;
        size_t size;
        float rms;
    };

    Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    virtual ~Stack();

    // Refusal lines go to messages.
    bool create(float ss, float sd, TravelTimeFunction ttFunc, std::list<Position> stationPositionList,
                std::ostream& messages);
    bool addPick(std::map<std::string, int>& stationMap, MyPick pick);
    bool addPick(std::map<std::string, int>& stationMap, const std::list<MyPick>& pickList);
    bool identifyNewEvents(int eventThreshold, float originThreshold, std::list<Torv::Event>& newEventList);
    bool findCandidates(int eventThreshold, float originThreshold, std::vector<Candidate>& candidates);
    Torv::Event candidateEvent(const Candidate& candidate) const;
    size_t candidateStationCount(const Candidate& candidate) const;
    bool cleanOldPicks(const MyPick& pick, float stackWindow, std::list<MyPick>& unusedPickList);
    // The time before which cleanOldPicks lets picks go.
    static double ageOutCutoff(const MyPick& pick, float stackWindow);
    void cleanPicks(std::list<MyPick>& cleanPickList);
    bool tidyPicks(std::list<MyPick>& tidyPickList);
    // Per station index, the least P travel time from a node.
    std::vector<float> leastTravelTimes() const;
    // Of every node and of the merge scratch; also that each pick has as many
    // holders as node entries hold it. Does nothing in Release.
    void checkInvariants() const;
    // The count of shares alone, over `count` nodes: apart, so that a share
    // held outside every node can be shown to break it.
    static void checkShareCounts(const StackNode* nodes, int count);
    // How many whole-grid checks this process has run (none in Release), so
    // that a test can tell the engine runs them.
    static unsigned long checksRun();
    // So that a test can break a node's state in place and show the
    // whole-grid check catches it.
    const StackNode& node(int n) const { return nodes[n]; }

private:
    void deduceLatticeParameters(float ss, float sd, int& nx, int& ny, int& nz);

    Position min;
    Position max;
    ArrayIndex idx;
    std::unique_ptr<StackNode[]> nodes;
    std::unique_ptr<MergeScratch> scratch;
};

bool myPickSpecialLT(const MyPick& p1, const MyPick& p2);
// The candidate order of eventCmpGT, on pick count and rms alone.
bool candidateCmpGT(const Stack::Candidate& c1, const Stack::Candidate& c2);

#endif
