/*
 * Groups picks into events. Each pick from addPick first closes every open event whose earliest
 * pick is more than eventCutoff older and writes it to the event file. The pick is then offered to
 * the open events; failing that, it enters the stack of trial hypocentres, after the stack's picks
 * older than the window are written out as unused. processStack turns the stack's best candidates
 * into relocated events, grows each with the stack's remaining picks and adds it to the open
 * events. stationMap gives each station code its place in stationPositionList; the stack and
 * locator are set up only in create, which must succeed first.
 */
#include "querl/querl.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <new>
#include <utility>
#include <vector>

#include "kestrum/kestrum.h"
#include "querl/grid_check.h"
#include "querl/invariant.h"
#include "querl/output_failure.h"
#include "querl/station_frame.h"
#include "querl/station_reach.h"

namespace {

// Picks that keep moving between a growing event and its leftovers must not
// hang the run; normal data settles within a handful of passes.
const int MAX_GROWTH_PASSES = 1000;

// Picks are the same pick when they carry the same number from addPick, whatever their other
// fields hold.
bool sameIndex(const MyPick& p1, const MyPick& p2)
{
    return p1.index == p2.index;
}

void removeCopiesOf(const MyPick& pick, std::list<MyPick>& picks)
{
    picks.remove_if([&pick](const MyPick& p) { return sameIndex(p, pick); });
}

// unique drops only neighbouring duplicates, so copies of a pick go only where myPickSpecialLT
// puts them side by side.
void sortAndThinByIndex(std::list<MyPick>& picks)
{
    picks.sort(myPickSpecialLT);
    picks.unique(sameIndex);
}

[[maybe_unused]] void printPicks(std::list<MyPick> picks)
{
    for (MyPick& pick : picks) std::cerr << pick << std::endl;
}

} // namespace

Querl::Param::Param()
    : ttFunc(nullptr),
      stackSpacing(0.0f),
      stackDepth(0.0f),
      stackWindow(0.0f),
      associationThreshold(0.0f),
      eventThreshold(0),
      pEventWindow(0.0f),
      sEventWindow(0.0f),
      pToSVelocityRatio(1.0f),
      eventCutoff(0.0f),
      pPickResidualCutoff(0.0f),
      sPickResidualCutoff(0.0f),
      eventFile(nullptr),
      unusedPickFile(nullptr),
      latencyValue(0.0f)
{
}

Querl::Param::~Param() {}

// eventFile and unusedPickFile stay null from the default constructor.
Querl::Param Querl::Param::from(const Constants& constants, TravelTimeFunction ttFunc)
{
    Param param;
    param.ttFunc = ttFunc;
    param.stackSpacing = constants.stackSpacing;
    param.stackDepth = constants.stackDepth;
    param.stackWindow = constants.stackWindow;
    param.associationThreshold = constants.associationThreshold;
    param.eventThreshold = constants.eventThreshold;
    param.pEventWindow = constants.pEventWindow;
    param.sEventWindow = constants.sEventWindow;
    param.pToSVelocityRatio = constants.pToSVelocityRatio;
    param.eventCutoff = constants.eventCutoff;
    param.pPickResidualCutoff = constants.pPickResidualCutoff;
    param.sPickResidualCutoff = constants.sPickResidualCutoff;
    param.eventFilename = constants.eventFilename;
    param.unusedPickFilename = constants.unusedPickFilename;
    param.networkConfigFilename = constants.networkConfigFilename;
    param.velmodFilename = constants.velmodFilename;
    param.hypo71Filename = constants.hypo71Filename;
    param.latencyFilename = constants.latencyFilename;
    param.latencyValue = constants.latencyValue;
    return param;
}

Querl::Querl() : Querl(FailedRelocations::STANDARD) {}

Querl::Querl(FailedRelocations::Capacity memory) : nextPickIndex(0), failedCandidates(memory) {}

Querl::~Querl() {}

bool Querl::create(const Param& _param, std::list<MyStation> stationList, std::ostream& messages)
{
    if (_param.ttFunc == nullptr) {
        messages << "Querl::create: null passed as TT function" << std::endl;
        return false;
    }
    if (_param.eventThreshold == 0) {
        messages << "Querl::create: the event threshold must be at least 1 pick" << std::endl;
        return false;
    }
    if (!checkGrid(_param, stationList, messages)) return false;

    param = _param;

    if (param.eventFilename.empty()) {
        messages << "Querl::create: no event file name specified" << std::endl;
        return false;
    }

    // A station's number is its place in stationList; a code given twice keeps the later number,
    // while both positions are still pushed.
    int counter = 0;
    for (const MyStation& station : stationList) stationMap[station.code()] = counter++;
    cart = stationFrame(stationList);

    std::map<std::string, Position> locatorStationMap;
    for (const MyStation& station : stationList) {
        float x = 0.0f;
        float y = 0.0f;
        // toXYZ takes longitude before latitude, and a failed conversion refuses the whole set-up.
        if (!cart.toXYZ(static_cast<float>(station.longitude()), static_cast<float>(station.latitude()), &x, &y)) {
            messages << "Querl::create: cannot convert lat/lon/elev to XYZ" << std::endl;
            return false;
        }
        // The single-precision 0.001 keeps station heights as they have
        // always been computed.
        float z = static_cast<float>(station.elevation() * static_cast<double>(0.001f));
        Position position(x, y, z);
        stationPositionList.push_back(position);
        locatorStationMap[station.code()] = position;
    }

    if (!stack.create(param.stackSpacing, param.stackDepth, param.ttFunc, stationPositionList, messages)) {
        messages << "Querl::create: cannot create the stack object" << std::endl;
        return false;
    }

    // Needs the stack's least travel times, so it can only follow stack.create.
    if (!checkStationReach(stationList, stack.leastTravelTimes(), messages)) return false;

    nextPickIndex = 0;

    kestrumObj->rp.startDepth = -10.0;
    kestrumObj->rp.stdDevCutP = 4.0;
    kestrumObj->rp.stdDevCutS = 4.0;
    kestrumObj->rp.locAccuracy = 0.05;
    kestrumObj->rp.minWeight = 0.1;
    kestrumObj->rp.iterMax = 50;
    kestrumObj->rp.iterRunMax = 1;
    kestrumObj->rp.resCutRatio = 100;

    // The locator works in the same frame, station positions, travel times and P-to-S ratio as the
    // stack.
    kestrumObj->stationMap = locatorStationMap;
    kestrumObj->pToSVelocityRatio = param.pToSVelocityRatio;
    kestrumObj->tt1d = param.ttFunc;
    kestrumObj->cart = cart;
    return true;
}

void Querl::writeTo(std::ostream* eventFile, std::ostream* unusedPickFile)
{
    param.eventFile = eventFile;
    param.unusedPickFile = unusedPickFile;
}

std::string Querl::getEventFilename()
{
    return param.eventFilename;
}

bool Querl::lookupStationPosition(const MyPick& pick, Position& stationPosition)
{
    auto found = stationMap.find(pick.stationCode);
    if (found == stationMap.end()) {
        std::cerr << "Querl::lookupStationPosition: unknown station code '" << pick.stationCode
                  << "' found in pick" << std::endl;
        return false;
    }
    stationPosition = *std::next(stationPositionList.begin(), found->second);
    return true;
}

// Returns true only when an open event keeps the pick; any other pick goes into the stack and may
// start new events.
bool Querl::addPick(MyPick pick)
{
    stack.checkInvariants();
    // Numbers rise by one per pick, and every later comparison of picks goes by this number.
    pick.index = nextPickIndex++;

    // Finished events go first, so the new pick is never joined to an event it has already
    // outlived.
    testForFinishedEvents(pick);

    std::list<MyPick> unassociatedPickList;
    bool kept = associatePickWithExistingEvent(pick, unassociatedPickList);
    // Picks a relocation let go are returned to the stack even when the event kept the new pick.
    if (!unassociatedPickList.empty()) {
        stack.addPick(stationMap, unassociatedPickList);
        unassociatedPickList.clear();
    }
    if (kept) return true;

    std::list<MyPick> unusedPickList;
    if (stack.cleanOldPicks(pick, param.stackWindow, unusedPickList)) {
        if (param.unusedPickFile != nullptr) writeUnusedPicks(unusedPickList);
        unusedPickList.clear();
    }
    // The failed-relocation memory forgets by the same age cutoff the stack uses for its picks.
    failedCandidates.forgetOlderThan(Stack::ageOutCutoff(pick, param.stackWindow));

    stack.addPick(stationMap, pick);
    processStack();
    return false;
}

bool Querl::testForFinishedEvents(const MyPick& recentPick)
{
    bool dropped = false;
    for (auto it = eventList.begin(); it != eventList.end();) {
        // An event without picks has no earliest pick to age by and nothing
        // to write.
        if (it->pickList.empty()) {
            it = eventList.erase(it);
            dropped = true;
            continue;
        }
        // Ages by the front pick; with eventCutoff 60, a front pick at 100 and a new pick at 170
        // give 70 > 60, so the event is written and dropped.
        if (recentPick.pickTime - it->pickList.front().pickTime > static_cast<double>(param.eventCutoff)) {
            dumpEvent(*it);
            it = eventList.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    return dropped;
}

bool Querl::dumpEvent(Torv::Event e)
{
    if (param.eventFile == nullptr) {
        std::cerr << "Querl::dumpEvent: event output file is not available to write on" << std::endl;
        return false;
    }
    e.write(*param.eventFile, cart, param.ttFunc, param.pToSVelocityRatio, stationMap, stationPositionList);
    param.eventFile->flush();
    if (param.eventFile->fail()) writeFailed("event file", param.eventFilename.c_str(), errno);
    return true;
}

// Only the first event that accepts the pick is tried. If its relocation fails, the event is
// dropped, and the pick is taken out of the leftovers, because addPick then stacks it on its own
// and it must not go in twice.
bool Querl::associatePickWithExistingEvent(MyPick pick, std::list<MyPick>& unassociatedPickList)
{
    Position stationPosition;
    if (!lookupStationPosition(pick, stationPosition)) return false;

    for (auto it = eventList.begin(); it != eventList.end(); ++it) {
        if (!it->associatePick(stationPosition, param.ttFunc, param.pPickResidualCutoff, param.sPickResidualCutoff,
                               param.pEventWindow, param.sEventWindow, param.pToSVelocityRatio, pick))
            continue;

        bool relocated = it->relocate(cart, param.pPickResidualCutoff, param.sPickResidualCutoff,
                                      param.eventThreshold, unassociatedPickList);
        if (!relocated) {
            eventList.erase(it);
            removeCopiesOf(pick, unassociatedPickList);
            return false;
        }
        // A relocation may let the new pick itself go; then the event did not keep it, and it
        // leaves the leftovers for the same reason.
        bool returned = std::any_of(unassociatedPickList.begin(), unassociatedPickList.end(),
                                    [&pick](const MyPick& p) { return sameIndex(p, pick); });
        if (!returned) return true;
        removeCopiesOf(pick, unassociatedPickList);
        return false;
    }
    return false;
}

// The lines reach the file only as its buffer fills, so a failed write shows
// in the stream's error state after the batch, not in the line that hit it.
void Querl::writeUnusedPicks(std::list<MyPick>& unusedPickList)
{
    std::ostream& out = *param.unusedPickFile;
    for (MyPick& pick : unusedPickList) out << pick.writeUnusedString() << " (" << pick.phaseHint << ")\n";
    if (out.fail()) unusedPickWriteFailed();
}

void Querl::unusedPickWriteFailed()
{
    writeFailed("unused-pick file", param.unusedPickFilename.c_str(), errno);
}

// Empties the stack's picks into the unused-pick file and flushes it, so a write that failed shows
// here.
bool Querl::tidy()
{
    std::list<MyPick> tidyPickList;
    stack.checkInvariants();
    stack.tidyPicks(tidyPickList);
    if (param.unusedPickFile != nullptr) {
        writeUnusedPicks(tidyPickList);
        if (param.unusedPickFile->flush().fail()) unusedPickWriteFailed();
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, Querl& querl)
{
    if (querl.eventList.empty()) {
        os << "No events found\n";
        return os;
    }
    for (Torv::Event& event : querl.eventList)
        event.write(os, querl.cart, querl.param.ttFunc, querl.param.pToSVelocityRatio, querl.stationMap,
                    querl.stationPositionList);
    return os;
}

// More picks rank first and lower rms breaks ties: 8 picks at rms 0.5 come before 7 picks at rms
// 0.1.
bool eventCmpGT(const Torv::Event& e1, const Torv::Event& e2)
{
    if (e1.pickList.size() != e2.pickList.size()) return e1.pickList.size() > e2.pickList.size();
    return e1.rms < e2.rms;
}

// Sorts both lists in place as a side effect, then compares them pick by pick by number only.
bool listsEqual(std::list<MyPick>& a, std::list<MyPick>& b)
{
    if (a.size() != b.size()) return false;
    a.sort();
    b.sort();
    return std::equal(a.begin(), a.end(), b.begin(), sameIndex);
}

// The candidates are ordered on what eventCmpGT reads, their pick count and
// rms, and only those tried are built; the same as building every node's
// candidate and sorting the list with eventCmpGT.
void Querl::processStack()
{
    std::vector<Stack::Candidate> candidates;
    size_t next = 0;
    Torv::Event event;
    std::list<MyPick> stackPicks;
    std::list<MyPick> disassociatedPicks;
    bool firstEventRelocated = false;

    const int threshold = static_cast<int>(param.eventThreshold);
    if (!stack.findCandidates(threshold, param.associationThreshold, candidates)) return;
    // The sort is stable, so candidates that rank equal keep the order findCandidates gave them.
    std::stable_sort(candidates.begin(), candidates.end(), candidateCmpGT);

    // Each new event changes the stack, so the candidates are found and sorted again; otherwise
    // the loop ends once every candidate has been tried.
    for (;;) {
        if (firstEventRelocated) {
            candidates.clear();
            next = 0;
            if (!stack.findCandidates(threshold, param.associationThreshold, candidates)) break;
            std::stable_sort(candidates.begin(), candidates.end(), candidateCmpGT);
            firstEventRelocated = false;
        } else if (next == candidates.size()) {
            break;
        }

        // Too few stations: the same as building the candidate and finding
        // it short once cut to one pick per station, as most are.
        const Stack::Candidate& candidate = candidates[next++];
        if (stack.candidateStationCount(candidate) < param.eventThreshold) continue;
        event = stack.candidateEvent(candidate);
        event.removeSimilarPicks();
        QUERL_INVARIANT(event.pickList.size() >= param.eventThreshold);

        disassociatedPicks.clear();
        if (!relocateCandidate(event, disassociatedPicks)) continue;

        firstEventRelocated = true;
        // The event's picks leave the stack and the rest are taken out to be offered to it;
        // whatever it does not take goes back in below.
        stack.cleanPicks(event.pickList);
        stackPicks.clear();
        stack.tidyPicks(stackPicks);
        stackPicks.sort();

        growEvent(event, stackPicks);

        eventList.push_back(std::move(event));
        if (!stackPicks.empty()) stack.addPick(stationMap, stackPicks);
    }

    std::cerr << std::endl << "*** return from ProcessStack" << std::endl << std::endl;
}

// The same as relocating the candidate again: a failed candidate leaves
// only its writes behind, and an input that failed before fails again with
// the same writes.
bool Querl::relocateCandidate(Torv::Event& event, std::list<MyPick>& disassociatedPicks)
{
    FailedRelocations::Key key(event, param.pPickResidualCutoff, param.sPickResidualCutoff, param.eventThreshold);
    if (const Kestrum::Writes* writes = failedCandidates.find(key)) {
        kestrumObj->replay(*writes);
        return false;
    }
    // Records the locator's writes during this relocation, so that a failure can be replayed later
    // instead of relocated again.
    Kestrum::Recording recording(*kestrumObj);
    if (event.relocate(cart, param.pPickResidualCutoff, param.sPickResidualCutoff, param.eventThreshold,
                       disassociatedPicks))
        return true;
    failedCandidates.remember(std::move(key), recording.take());
    return false;
}

// Offers the leftovers to the event pass by pass until a pass changes
// nothing; stackPicks ends as the leftovers, in time order. A relocation
// that fails puts the event back as it was before that pick was offered, so
// every pick stays either in the event or among the leftovers.
void Querl::growEvent(Torv::Event& event, std::list<MyPick>& stackPicks)
{
    std::list<MyPick> remainingPicks;
    std::list<MyPick> disassociatedPicks;

    for (int pass = 0; pass < MAX_GROWTH_PASSES; ++pass) {
        remainingPicks.clear();
        for (const MyPick& pick : stackPicks) {
            Position stationPosition;
            lookupStationPosition(pick, stationPosition);
            // A copy from before the offer, restored when the relocation fails.
            Torv::Event before = event;
            if (!event.associatePick(stationPosition, param.ttFunc, param.pPickResidualCutoff,
                                     param.sPickResidualCutoff, param.pEventWindow, param.sEventWindow,
                                     param.pToSVelocityRatio, pick)) {
                remainingPicks.push_back(pick);
                continue;
            }
            disassociatedPicks.clear();
            if (event.relocate(cart, param.pPickResidualCutoff, param.sPickResidualCutoff, param.eventThreshold,
                               disassociatedPicks)) {
                // Picks the relocation let go join the leftovers and are offered again on the next
                // pass.
                remainingPicks.merge(disassociatedPicks);
            } else {
                event = before;
                remainingPicks.push_back(pick);
            }
        }
        // A pass that ends with the same picks it began with cannot change the event, so growing
        // stops; otherwise the leftovers become the next pass's input.
        if (listsEqual(stackPicks, remainingPicks)) return;
        stackPicks.swap(remainingPicks);
    }
    // After the pass limit the leftovers are still put in time order, as an early stop would leave
    // them.
    stackPicks.sort();
}

// Keeps only the events that relocate; the picks their relocations let go are then sorted, and
// copies of one pick dropped.
void Querl::addNewEvents(std::list<Torv::Event> newEventList, std::list<MyPick>& unassociatedPickList)
{
    for (Torv::Event& event : newEventList) {
        if (event.relocate(cart, param.pPickResidualCutoff, param.sPickResidualCutoff, param.eventThreshold,
                           unassociatedPickList))
            eventList.push_back(event);
    }
    sortAndThinByIndex(unassociatedPickList);
}

// The best event by eventCmpGT stays whole and comes first. Every other event is filtered against
// it and kept only when filterPicks says so. An empty list returns false at once; otherwise the
// return is true when picks were freed.
bool filterEventsForCommonPicks(std::list<Torv::Event>& eventList, unsigned int eventThreshold,
                                std::list<MyPick>& unassociatedPickList)
{
    if (eventList.empty()) return false;
    eventList.sort(eventCmpGT);
    Torv::Event primary = eventList.front();
    eventList.pop_front();

    std::list<Torv::Event> kept;
    while (!eventList.empty()) {
        Torv::Event other = eventList.front();
        eventList.pop_front();
        if (other.filterPicks(eventThreshold, primary, unassociatedPickList)) kept.push_back(other);
    }
    eventList.push_back(primary);
    eventList.splice(eventList.end(), kept);

    sortAndThinByIndex(unassociatedPickList);
    return !unassociatedPickList.empty();
}
