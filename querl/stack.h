#ifndef QUERL_STACK_H
#define QUERL_STACK_H

#include <list>
#include <map>
#include <string>

#include "querl/arrayindex.h"
#include "querl/event.h"
#include "querl/mypick.h"
#include "querl/position.h"
#include "querl/traveltime1d.h"

// A group of a node's picks whose trial origin times agree.
class Interval : public std::list<MyPick> {
public:
    bool operator<(const Interval& other) const;
    double averageOriginTime() const;
    double averageRMS() const;
};

// One trial hypocentre: the P travel time to every station and a copy of
// every pick in reach, carrying the origin time it implies at this node.
// Copies share the travel-time table; only clean() frees it.
class StackNode {
public:
    StackNode();
    StackNode(const Position& _position, const ArrayPosition& _arrayPosition);
    StackNode(const StackNode&) = default;
    StackNode& operator=(const StackNode&) = default;
    virtual ~StackNode();

    bool create(std::list<Position> stationPositionList, TravelTimeFunction tt1d);
    bool associate(int id, MyPick pick);
    bool identifyEvent(unsigned int eventThreshold, float originThreshold, Torv::Event& event);
    unsigned int cleanOldPicks(float cutoffTime, std::list<MyPick>& oldPickList);
    void cleanPicks(std::list<MyPick>& cleanPickList);
    void tidyPicks(std::list<MyPick>& tidyPickList);
    void clean();

private:
    std::list<MyPick> pickList;
    int nStations;
    float* stationTimes;

public:
    Position position;
    ArrayPosition arrayPosition;
};

// The lattice of trial hypocentres over the network. Every walk over the
// nodes goes in flat-index order: x fastest, then y, then z upwards.
class Stack {
public:
    Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    virtual ~Stack();

    bool create(float ss, float sd, TravelTimeFunction ttFunc, std::list<Position> stationPositionList);
    bool addPick(std::map<std::string, int>& stationMap, MyPick pick);
    bool addPick(std::map<std::string, int>& stationMap, std::list<MyPick> pickList);
    bool identifyNewEvents(int eventThreshold, float originThreshold, std::list<Torv::Event>& newEventList);
    bool cleanOldPicks(const MyPick& pick, float stackWindow, std::list<MyPick>& unusedPickList);
    void cleanPicks(std::list<MyPick>& cleanPickList);
    bool tidyPicks(std::list<MyPick>& tidyPickList);

private:
    void deduceLatticeParameters(float ss, float sd, int& nx, int& ny, int& nz);

    Position min;
    Position max;
    ArrayIndex idx;
    StackNode* nodes;
};

bool myPickSpecialLT(const MyPick& p1, const MyPick& p2);

#endif
