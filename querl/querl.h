#ifndef QUERL_QUERL_H
#define QUERL_QUERL_H

#include <iostream>
#include <list>
#include <map>
#include <ostream>
#include <string>

#include "querl/cartesian.h"
#include "querl/constants.h"
#include "querl/event.h"
#include "querl/failed_relocations.h"
#include "querl/mypick.h"
#include "querl/mystation.h"
#include "querl/position.h"
#include "querl/stack.h"
#include "querl/traveltime1d.h"

// The association engine: the grid of trial hypocentres, the open events
// and the road of every pick through them.
class Querl {
public:
    // The engine's settings. Copies share the two open files, which the
    // engine writes and never owns.
    class Param {
    public:
        Param();
        // The travel-time callback, and every number and file name that the
        // parameter file gives, each from the member of the same name; the
        // two output streams are left to Querl::create.
        static Param from(const Constants& constants, TravelTimeFunction ttFunc);
        Param(const Param&) = default;
        Param& operator=(const Param&) = default;
        virtual ~Param();

        TravelTimeFunction ttFunc;
        float stackSpacing;
        float stackDepth;
        float stackWindow;
        float associationThreshold;
        unsigned int eventThreshold;
        float pEventWindow;
        float sEventWindow;
        float pToSVelocityRatio;
        float eventCutoff;
        float pPickResidualCutoff;
        float sPickResidualCutoff;
        std::string eventFilename;
        std::ostream* eventFile;
        std::string unusedPickFilename;
        std::ostream* unusedPickFile;
        std::string networkConfigFilename;
        std::string velmodFilename;
        std::string hypo71Filename;
        std::string latencyFilename;
        float latencyValue;
    };

    // Remembers failed candidate relocations up to the standard capacity.
    Querl();
    // A capacity of no entries remembers none.
    explicit Querl(FailedRelocations::Capacity memory);
    Querl(const Querl&) = delete;
    Querl& operator=(const Querl&) = delete;
    virtual ~Querl();

    // Everything that can refuse the set-up, its refusal lines to messages
    // and its warnings to standard error; the outputs are taken as the given
    // record holds them, and writeTo hands over others.
    bool create(const Param& _param, std::list<MyStation> stationList, std::ostream& messages);
    // The event file and the unused-pick file (null for none) the engine
    // writes from now on.
    void writeTo(std::ostream* eventFile, std::ostream* unusedPickFile);
    std::string getEventFilename();
    bool addPick(MyPick pick);
    bool tidy();
    const FailedRelocations& failedRelocations() const { return failedCandidates; }

    friend std::ostream& operator<<(std::ostream& os, Querl& querl);

private:
    bool lookupStationPosition(const MyPick& pick, Position& stationPosition);
    bool testForFinishedEvents(const MyPick& recentPick);
    bool dumpEvent(Torv::Event e);
    bool associatePickWithExistingEvent(MyPick pick, std::list<MyPick>& unassociatedPickList);
    void writeUnusedPicks(std::list<MyPick>& unusedPickList);
    [[noreturn]] void unusedPickWriteFailed();
    void processStack();
    bool relocateCandidate(Torv::Event& event, std::list<MyPick>& disassociatedPicks);
    void growEvent(Torv::Event& event, std::list<MyPick>& stackPicks);
    void addNewEvents(std::list<Torv::Event> newEventList, std::list<MyPick>& unassociatedPickList);

    Param param;
    Stack stack;
    Cartesian cart;
    std::map<std::string, int> stationMap;
    std::list<Position> stationPositionList;
    std::list<Torv::Event> eventList;
    int nextPickIndex;
    FailedRelocations failedCandidates;
};

std::ostream& operator<<(std::ostream& os, Querl& querl);

bool eventCmpGT(const Torv::Event& e1, const Torv::Event& e2);
bool listsEqual(std::list<MyPick>& a, std::list<MyPick>& b);
bool filterEventsForCommonPicks(std::list<Torv::Event>& eventList, unsigned int eventThreshold,
                                std::list<MyPick>& unassociatedPickList);

#endif
