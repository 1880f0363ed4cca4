/*
 * Holds one event's origin time, hypocentre with its error, rms, gap, P and S counts and its
 * picks, beside the methods that associate picks with it, filter them, relocate it and write it.
 * Every field is public, and FailedRelocations::Key reads each one of them together with the
 * cutoffs and threshold given to relocate.
 */
#ifndef QUERL_EVENT_H
#define QUERL_EVENT_H

#include <list>
#include <map>
#include <ostream>
#include <string>

#include "querl/cartesian.h"
#include "querl/mypick.h"
#include "querl/position.h"
#include "querl/traveltime1d.h"

namespace Torv {

// One earthquake, from candidate to the event file. pickList is kept in
// pickTime order except straight after removeSimilarPicks. A field added
// here joins FailedRelocations::Key, which must see every input of a
// relocation.
class Event {
public:
    Event();
    Event(double originTime, const Position& location, std::list<MyPick> pickList);
    Event(double originTime, float rms, const Position& location, std::list<MyPick> pickList);
    // The defaulted copies and moves carry every field, the pick list included, member by member.
    Event(const Event&) = default;
    Event(Event&&) = default;
    Event& operator=(const Event&) = default;
    Event& operator=(Event&&) = default;
    virtual ~Event();

    bool operator<(const Event& event);
    bool operator==(const Event& event);

    void addPick(const MyPick& pick);
    bool associatePick(const Position& stationPosition, TravelTimeFunction ttFunc, float pCutoff,
                       float sCutoff, float pEventWindow, float sEventWindow, float pToSVelocityRatio,
                       MyPick pick);
    bool removeSimilarPicks();
    bool filterPicks(unsigned int eventThreshold, Event& primary,
                     std::list<MyPick>& unassociatedPickList);

    // Its residual cutoffs and eventThreshold join the event's fields in FailedRelocations::Key,
    // so a remembered failure stands only for these same arguments.
    bool relocate(const Cartesian& cart, float pResidualCutoff, float sResidualCutoff,
                  unsigned int eventThreshold, std::list<MyPick>& unassociatedPickList);
    bool relocateKestrum(const Cartesian& cart, std::list<MyPick>& unassociatedPickList);
    bool relocateHypo71(const Cartesian& cart);
    bool relocateNLL(const Cartesian& cart, const char* pickFilename);

    void write(std::ostream& os, const Cartesian& cart, TravelTimeFunction ttFunc,
               float pToSVelocityRatio, std::map<std::string, int>& stationMap,
               std::list<Position> stationPositionList);

    double originTime;
    Position location;
    Position error;
    float rms;
    float gap;
    int numberP;
    int numberS;
    std::list<MyPick> pickList;
};

}

#endif
