/*
 * Torv::Event holds one event's origin time, location, quality figures and sorted pick list.
 * associatePick adds a pick when it fits the S window and a P or S travel-time test. filterPicks,
 * removeSimilarPicks and relocate then thin that list, moving dropped picks onto the caller's
 * unassociated list. The three relocation routes each convert the picks to their engine's form and
 * write the solution back into originTime, location, error, rms, gap and the phase counts. write
 * prints a header line and one line per pick.
 */
#include "querl/event.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <utility>
#include <vector>

#include "hypo71.h"
#include "hypo71/utl_time.h"
#include "kestrum/kestrum.h"
#include "olmnll.h"

using std::list;

// The earliest pick anchors the window; an event without picks takes anything.
// A difference that is not a number passes; the residual tests judge the pick.
static bool checkEventWindow(list<MyPick>& pickList, double pickTime, float eventWindow)
{
    if (pickList.empty()) return true;
    // The negated test lets a NaN difference pass. With the front pick at 100.0 and a window of
    // 90, a pick at 195.0 gives 95 > 90 and is refused.
    return !(std::fabs(pickList.front().pickTime - pickTime) > static_cast<double>(eventWindow));
}

static bool checkForRelatedP(const MyPick& pick, list<MyPick>& pickList, MyPick& pPick)
{
    // Only a hint of exactly "P" counts, and pPick receives the first such pick at that station.
    auto it = std::find_if(pickList.begin(), pickList.end(), [&pick](const MyPick& p) {
        return p.stationCode == pick.stationCode && p.phaseHint == "P";
    });
    if (it == pickList.end()) return false;
    pPick = *it;
    return true;
}

static bool lessThanStationNames(const MyPick& mp1, const MyPick& mp2)
{
    return mp1.stationCode < mp2.stationCode;
}

static bool compareStationNames(const MyPick& mp1, const MyPick& mp2)
{
    return mp1.stationCode == mp2.stationCode;
}

[[maybe_unused]] static void printPicks(list<MyPick> picks)
{
    for (MyPick& p : picks) std::cerr << p << " [" << p.relocatedWeight << "]" << std::endl;
    std::cerr << "----------" << std::endl;
}

static Kestrum::KMPick::Polarity toKestrumPolarity(Polarity polarity)
{
    switch (polarity) {
    case POLARITY_POSITIVE:
        return Kestrum::KMPick::Polarity::POSITIVE;
    case POLARITY_NEGATIVE:
        return Kestrum::KMPick::Polarity::NEGATIVE;
    default:
        // Every other polarity, including any unknown value, is sent as undecidable.
        return Kestrum::KMPick::Polarity::UNDECIDABLE;
    }
}

static Polarity fromKestrumPolarity(Kestrum::KMPick::Polarity polarity)
{
    switch (polarity) {
    case Kestrum::KMPick::Polarity::POSITIVE:
        return POLARITY_POSITIVE;
    case Kestrum::KMPick::Polarity::NEGATIVE:
        return POLARITY_NEGATIVE;
    default:
        return POLARITY_UNDECIDABLE;
    }
}

static const char* polarityLetter(Polarity polarity, const char* undecidable)
{
    switch (polarity) {
    case POLARITY_POSITIVE:
        return "U";
    case POLARITY_NEGATIVE:
        return "D";
    default:
        // The caller chooses the letter for an undecidable polarity: "_" for Hypo71 and "?" for
        // NLL.
        return undecidable;
    }
}

static void updatePicksWithNLL(list<OlmNLL::NLLPick>& nllPickList, Torv::Event* eptr)
{
    eptr->numberP = 0;
    eptr->numberS = 0;
    auto pick = eptr->pickList.begin();
    // NLL picks are paired with event picks by position and stop at the shorter list. Only the
    // exact hints "P" and "S" are counted.
    for (auto nll = nllPickList.begin(); nll != nllPickList.end() && pick != eptr->pickList.end();
         ++nll, ++pick) {
        if (nll->phaseHintStr == "P")
            ++eptr->numberP;
        else if (nll->phaseHintStr == "S")
            ++eptr->numberS;
        pick->timeResidual = nll->residual;
        pick->relocatedWeight = nll->weight;
    }
}

static void updateLocationWithNLL(const Cartesian& cart, const OlmNLL::Sol& sol, Torv::Event* eptr)
{
    TIME t;
    t.yr = sol.year;
    t.mo = sol.month;
    t.day = sol.day;
    t.hr = sol.hour;
    t.mn = sol.min;
    t.sec = static_cast<float>(sol.sec);
    // base 0 lets base_diff turn the calendar fields into the same seconds scale as originTime.
    t.base = 0;
    eptr->originTime = base_diff(t);
    cart.toXYZ(static_cast<float>(sol.dlong), static_cast<float>(sol.dlat), &eptr->location.x,
               &eptr->location.y);
    // NLL depth is positive downward, so it is negated into z.
    eptr->location.z = static_cast<float>(-sol.depth);
    eptr->error = Position(static_cast<float>(sol.ellipsoid[2]), static_cast<float>(sol.ellipsoid[5]),
                           static_cast<float>(sol.ellipsoid[6]));
    eptr->rms = static_cast<float>(sol.rms);
    eptr->gap = static_cast<float>(sol.gap);
}

// A relocated pick that stays this far or more after the origin does not
// count towards the event's support.
static const double countWindow = 60.0;

// Marks a pick that joined an event and has not been relocated since.
static const float acceptedWeight = 1111.0f;

namespace Torv {

Event::Event()
    : originTime(-9999.0), rms(-9999.0f), gap(-9999.0f), numberP(0), numberS(0)
{
}

Event::Event(double originTime, const Position& location, list<MyPick> pickList)
    : Event(originTime, -9999.0f, location, std::move(pickList))
{
}

Event::Event(double originTime, float rms, const Position& location, list<MyPick> pickList)
    : originTime(originTime), location(location), rms(rms), gap(-9999.0f), numberP(0), numberS(0),
      pickList(std::move(pickList))
{
    // The list is kept in MyPick's own ordering from the start, and addPick keeps it that way.
    this->pickList.sort();
}

Event::~Event() {}

bool Event::operator<(const Event& event)
{
    return originTime < event.originTime;
}

bool Event::operator==(const Event& event)
{
    // Picks play no part: two events with the same origin and location compare equal.
    return originTime == event.originTime && location == event.location;
}

void Event::addPick(const MyPick& pick)
{
    pickList.push_back(pick);
    // The list is sorted again after every insert, so callers never see it out of order.
    pickList.sort();
}

bool Event::associatePick(const Position& stationPosition, TravelTimeFunction ttFunc, float pCutoff,
                          float sCutoff, [[maybe_unused]] float pEventWindow, float sEventWindow,
                          float pToSVelocityRatio, MyPick pick)
{
    // Only the S window bounds an event; the P window is kept for callers.
    if (!checkEventWindow(pickList, pick.pickTime, sEventWindow)) return false;

    float angle = -1.0f;
    // The travel time runs from the current location to the station. angle is only filled in for
    // ttFunc.
    double tt = ttFunc(location, stationPosition, angle);

    // For example, with origin 1000, tt 20 and pCutoff 2, any pick from 1018 to 1022 passes as a
    // possible P.
    bool possibleP = std::fabs(pick.pickTime - (originTime + tt)) <= static_cast<double>(pCutoff);

    bool possibleS = false;
    MyPick pPick;
    if (checkForRelatedP(pick, pickList, pPick)) {
        // S is expected at origin + ratio × tt: with tt 20 and ratio 1.78, that is 1035.6, so
        // sCutoff 3 accepts 1032.6 to 1038.6. It is tested only when the station already has a P.
        double expected = originTime + static_cast<double>(pToSVelocityRatio) * tt;
        possibleS = std::fabs(pick.pickTime - expected) <= static_cast<double>(sCutoff);
    }

    // A pick that fits both tests becomes S.
    if (possibleS)
        pick.phaseHint = "S";
    else if (possibleP)
        pick.phaseHint = "P";
    else
        return false;

    pick.relocatedWeight = acceptedWeight;
    addPick(pick);
    return true;
}

bool Event::removeSimilarPicks()
{
    auto before = pickList.size();
    // unique keeps the first pick of each station run, so one pick per station remains. The list
    // is left in station order rather than the usual pick order.
    pickList.sort(lessThanStationNames);
    pickList.unique(compareStationNames);
    return pickList.size() != before;
}

bool Event::filterPicks(unsigned int eventThreshold, Event& primary,
                        list<MyPick>& unassociatedPickList)
{
    list<MyPick> remaining;
    // A pick survives only when no pick of primary equals it under MyPick's ==.
    std::copy_if(pickList.begin(), pickList.end(), std::back_inserter(remaining),
                 [&primary](const MyPick& pick) {
                     return std::none_of(primary.pickList.begin(), primary.pickList.end(),
                                         [&pick](MyPick& held) { return held == pick; });
                 });
    if (remaining.size() < eventThreshold) {
        // When too few picks remain, the event keeps its old list. The remainder is merged into
        // the caller's list, and the result is false.
        unassociatedPickList.merge(remaining);
        return false;
    }
    pickList.swap(remaining);
    return true;
}

bool Event::relocate(const Cartesian& cart, float pResidualCutoff, float sResidualCutoff,
                     unsigned int eventThreshold, list<MyPick>& unassociatedPickList)
{
    pickList.sort();

    // A declined run leaves the picks as they were; they are cut on their old values.
    relocateKestrum(cart, unassociatedPickList);

    // The picks beyond their cut-off move to the end of unassociatedPickList
    // in their order: a partition_copy, without copying.
    for (auto it = pickList.begin(); it != pickList.end();) {
        float cutoff = it->phaseHint == "P" ? pResidualCutoff : sResidualCutoff;
        auto next = std::next(it);
        // The negated comparison also moves a pick whose residual is NaN. An S residual of -3.5
        // against a cut-off of 3 is moved.
        if (!(cutoff > std::fabs(it->timeResidual))) unassociatedPickList.splice(unassociatedPickList.end(), pickList, it);
        it = next;
    }

    auto count = std::count_if(pickList.begin(), pickList.end(), [](const MyPick& pick) {
        // originTime here is the pick's own copy, set by a successful relocateKestrum. Picks from
        // a declined run keep whatever they held.
        return pick.pickTime - pick.originTime < countWindow;
    });
    if (static_cast<unsigned long>(count) < eventThreshold) {
        // Copies are appended, and pickList itself keeps its picks.
        unassociatedPickList.insert(unassociatedPickList.end(), pickList.begin(), pickList.end());
        return false;
    }
    return true;
}

bool Event::relocateKestrum(const Cartesian& cart, list<MyPick>& unassociatedPickList)
{
    list<Kestrum::KMPick> kmPickList;
    for (const MyPick& pick : pickList) {
        Kestrum::KMPick kmPick(pick.stationCode, pick.pickTime, pick.phaseHint,
                               toKestrumPolarity(pick.polarity), pick.weight);
        kmPick.index = pick.index;
        kmPickList.push_back(std::move(kmPick));
    }

    Kestrum::KMOrigin origin;
    float lon = 0.0f;
    float lat = 0.0f;
    cart.toLonLat(location.x, location.y, &lon, &lat);
    origin.location = Position(lat, lon, location.z);
    origin.originTime = originTime;

    // When the relocation declines, the event and its picks stay unchanged and false is returned.
    if (!kestrumObj->relocate(std::move(kmPickList), origin, true)) return false;

    originTime = origin.originTime;
    // The origin's position was built latitude first, so its second component is passed first, as
    // toXYZ takes longitude then latitude.
    cart.toXYZ(origin.location.y, origin.location.x, &location.x, &location.y);
    location.z = origin.location.z;
    error = origin.error;
    rms = origin.rms;
    gap = origin.gap;

    numberP = 0;
    numberS = 0;
    // Each pick that comes back takes the place of an old one, in order, so
    // the lists are those built afresh without making their nodes again.
    auto place = pickList.begin();
    for (const Kestrum::KMPick& kmPick : origin.pickList) {
        MyPick pick(kmPick.stationCode, kmPick.pickTime, kmPick.phaseHint, "Z",
                    fromKestrumPolarity(kmPick.polarity), kmPick.weight);
        pick.phaseHint = kmPick.phaseHint;
        pick.timeResidual = kmPick.timeResidual;
        pick.relocatedWeight = kmPick.relocatedWeight;
        pick.distance = kmPick.distance;
        pick.azimuth = kmPick.azimuth;
        pick.index = kmPick.index;
        pick.originTime = originTime;
        // If more picks come back than were sent, new nodes are added at the end.
        if (place == pickList.end()) place = pickList.emplace(place);
        *place = pick;
        auto next = std::next(place);
        if (kmPick.isArrival) {
            if (pick.isSPhase())
                ++numberS;
            else
                ++numberP;
        } else {
            // next was taken before this splice, so the walk goes on past a pick moved out as a
            // non-arrival.
            unassociatedPickList.splice(unassociatedPickList.end(), pickList, place);
        }
        place = next;
    }
    // Old picks beyond those that came back are dropped.
    pickList.erase(place, pickList.end());
    return true;
}

void Event::write(std::ostream& os, const Cartesian& cart, TravelTimeFunction ttFunc,
                  float pToSVelocityRatio, std::map<std::string, int>& stationMap,
                  list<Position> stationPositionList)
{
    std::cerr << "writing an event" << std::endl;

    float lon = 0.0f;
    float lat = 0.0f;
    cart.toLonLat(location.x, location.y, &lon, &lat);
    Position geographic(lat, lon, location.z);

    TIME t = do2date(originTime);

    // The header holds epoch seconds, the calendar fields zero-padded to two digits, seconds as
    // five characters, then the location, pick count, gap and rms.
    os << std::setprecision(2) << std::fixed << originTime << " ";
    os << t.yr << " ";
    for (int part : {t.mo, t.day, t.hr, t.mn}) os << std::setw(2) << std::setfill('0') << part << " ";
    os << std::setw(5) << std::setprecision(2) << std::fixed << std::setfill('0') << t.sec << " ";
    os.unsetf(std::ios::floatfield);
    os << std::setprecision(6);
    os << geographic << " " << pickList.size() << " " << gap << " " << rms << std::endl;

    for (MyPick& pick : pickList) {
        auto entry = stationMap.find(pick.stationCode);
        if (entry == stationMap.end()) {
            std::cerr << "Event::write: unknown station code found in test pick" << std::endl;
            // Output stops at the first unknown station, leaving the event only partly written.
            return;
        }
        auto station = stationPositionList.begin();
        // stationMap gives an index into stationPositionList, which is walked up to that position.
        for (int n = 0; station != stationPositionList.end() && n != entry->second; ++n) ++station;
        if (station == stationPositionList.end()) {
            std::cerr << "Event::write: cannot find the station position" << std::endl;
            return;
        }

        float angle = -1.0f;
        float tt = ttFunc(location, *station, angle);
        // An S pick's expected time is the P travel time scaled by the velocity ratio.
        tt *= pick.isSPhase() ? pToSVelocityRatio : 1.0f;

        pick.writeMeldra(os, tt);
        os << std::endl;
    }
}

bool Event::relocateHypo71(const Cartesian& cart)
{
    list<Hypo71::HypoPick> hypoPickList;
    std::vector<bool> wasSent;
    for (const MyPick& pick : pickList) {
        wasSent.push_back(false);
        Hypo71::HypoPick hypoPick;
        hypoPick.stationCodeStr = pick.stationCode;
        hypoPick.pickTime = pick.pickTime;
        hypoPick.phaseHintStr = pick.phaseHint;
        hypoPick.importedWeight = pick.weight;
        hypoPick.polarityStr = polarityLetter(pick.polarity, "_");
        if (pick.phaseHint == "P") {
            hypoPickList.push_back(hypoPick);
            wasSent.back() = true;
            continue;
        }
        // Only what the relocation itself takes for S goes in as S; any
        // other phase (Pg, Pn, ...) would be timed as an S arrival.
        MyPick pPick;
        // An S pick goes in only when its station also has a P. wasSent records which event picks
        // were included, in list order.
        if (pick.isSPhase() && checkForRelatedP(pick, pickList, pPick)) {
            hypoPick.hasRelatedPPick = true;
            hypoPickList.push_back(hypoPick);
            wasSent.back() = true;
        }
    }

    Hypo71 hypo71;
    Hypo71::Sol sol;
    // On failure, nothing about the event is changed.
    if (!hypo71.locate(hypoPickList, sol)) {
        std::cerr << "Event::relocate: call to hypo71 failed" << std::endl;
        return false;
    }

    originTime = sol.orig_time;
    cart.toXYZ(sol.event_lon, sol.event_lat, &location.x, &location.y);
    location.z = sol.event_depth;
    error = Position(sol.lat_error, sol.lon_error, sol.depth_error);
    rms = sol.rms_residual;
    gap = sol.gap;
    numberP = sol.num_of_p;
    numberS = sol.num_of_s;

    // Only the picks that were sent take results; the lists are in the same order.
    auto sent = hypoPickList.begin();
    auto flag = wasSent.begin();
    for (MyPick& pick : pickList) {
        if (sent == hypoPickList.end()) break;
        // sent advances only on picks that were included, keeping the two lists in step.
        if (!*flag++) continue;
        pick.timeResidual = sent->residual;
        pick.relocatedWeight = sent->weight;
        ++sent;
    }
    return true;
}

bool Event::relocateNLL(const Cartesian& cart, const char* pickFilename)
{
    list<OlmNLL::NLLPick> nllPickList;
    for (const MyPick& pick : pickList) {
        OlmNLL::NLLPick nllPick;
        nllPick.stationCodeStr = pick.stationCode;
        nllPick.pickTime = pick.pickTime;
        nllPick.phaseHintStr = pick.phaseHint;
        nllPick.methodIDStr = pick.methodID;
        nllPick.polarityStr = polarityLetter(pick.polarity, "?");
        nllPickList.push_back(nllPick);
    }

    OlmNLL olmNLL;
    OlmNLL::Sol sol;
    // pickFilename is handed to the NLL locator along with the converted picks.
    if (!olmNLL.locate(pickFilename, nllPickList, sol)) {
        std::cerr << "Problem with NLL location!" << std::endl;
        return false;
    }
    // Pick residuals and weights are written first, then the origin and location.
    updatePicksWithNLL(nllPickList, this);
    updateLocationWithNLL(cart, sol, this);
    return true;
}

}
