/*
 * Runs one location through the location library: locate writes the picks into a text pick file,
 * calls NLLoc with the control file name that initialise stored, copies the first hypocentre of
 * the result into a Sol, then copies each matching arrival's residual and weight back onto its
 * pick. initialise must have run before locate, because controlFilename is the shared state NLLoc
 * is handed. The library's location list is freed by a guard on every path out of locate. Each
 * failure is reported on standard error and returns false.
 */
#include "olmnll.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "hypo71/calendar_range.h"
#include "hypo71/utl_time.h"
#include "nlloc_standin.h"

// Filled by initialise and passed to NLLoc by every locate; initialise zeroes it first, so no
// earlier name survives a later call.
char controlFilename[1024];

// Globals the location library expects its host program to define.
StationEntry StationList[NLL_STANDIN_MAX_STATIONS];
int NumStations;
int ModelCoordsMode;
FILE* pSumFileHypNLLoc[NLL_STANDIN_SUMMARY_FILES];
FILE* pSumFileHypo71[NLL_STANDIN_SUMMARY_FILES];
FILE* pSumFileHypoEll[NLL_STANDIN_SUMMARY_FILES];
FILE* pSumFileHypoInv[NLL_STANDIN_SUMMARY_FILES];
FILE* pSumFileHypoInvY2K[NLL_STANDIN_SUMMARY_FILES];
FILE* pSumFileHypoCsv[NLL_STANDIN_SUMMARY_FILES];

namespace {

// Releases the library's location list on whichever path leaves locate.
class LocListGuard {
public:
    LocListGuard() : head(nullptr) {}
    ~LocListGuard()
    {
        // head stays null when NLLoc produces no list, and then nothing is freed.
        if (head != nullptr) freeLocList(head, -1);
    }
    LocListGuard(const LocListGuard&) = delete;
    LocListGuard& operator=(const LocListGuard&) = delete;

    LocNode* head;
};

// An empty field would leave its column out and shift every later one, so
// it is written as the format's unknown value.
const char* field(const std::string& text)
{
    return text.empty() ? "?" : text.c_str();
}

// Every pick is checked before the file is opened, because opening with "w" truncates; a bad time
// therefore leaves any earlier file as it was. Picks are written one line each, in list order.
bool writePickFile(const char* pickFilename, const std::list<OlmNLL::NLLPick>& picks)
{
    // The date column holds four digits of year; nothing is written when a
    // pick's time has no such date.
    const auto outside = std::find_if(picks.begin(), picks.end(),
                                      [](const OlmNLL::NLLPick& p) { return !isCalendarTime(p.pickTime); });
    if (outside != picks.end()) {
        std::cerr << "[OlmNNL]writePickFile: pick time " << outside->pickTime << " of station '"
                  << outside->stationCodeStr << "' is outside the years 1 to 9999" << std::endl;
        return false;
    }
    FILE* fp = std::fopen(pickFilename, "w");
    if (fp == nullptr) {
        std::cerr << "[OlmNNL]writePickFile: cannot open the pick file" << std::endl;
        return false;
    }
    // Every pick is given this same error value, under the GAU error type.
    const float errMag = 0.05f;
    for (const OlmNLL::NLLPick& pick : picks) {
        const TIME t = do2date(pick.pickTime);
        char date[64];
        char hrmn[64];
        // The %4.4d and %2.2d formats zero-pad, so hour 5 and minute 9 give "0509". A year beyond
        // four digits would widen the date column, which is why such times are refused above.
        std::snprintf(date, sizeof date, "%4.4d%2.2d%2.2d", t.yr, t.mo, t.day);
        std::snprintf(hrmn, sizeof hrmn, "%2.2d%2.2d", t.hr, t.mn);
        std::fprintf(fp, "%-6s %-4s %-4s %-1s %-6s %-1s %s %s %9.4lf %-3s %9.2le %9.2le %9.2le %9.2le %9.4lf\n",
                     field(pick.stationCodeStr), "?", field(pick.methodIDStr), "?", field(pick.phaseHintStr),
                     field(pick.polarityStr), date, hrmn, static_cast<double>(t.sec), "GAU",
                     static_cast<double>(errMag), 0.0, 0.0, 0.0, 1.0);
    }
    std::fclose(fp);
    return true;
}

// Follows head, then location, then hypocentre, and stops at the first null link. Only the first
// node of the list is read. sol is filled only once all three links are present.
bool extractLocation(const LocNode* ploc_list_head, OlmNLL::Sol& sol)
{
    if (ploc_list_head == nullptr) {
        std::cerr << "[OlmNNL]extractLocation: null 'ploc_list_head' passed" << std::endl;
        return false;
    }
    const Location* ploc = ploc_list_head->plocation;
    if (ploc == nullptr) {
        std::cerr << "[OlmNNL]extractLocation: null 'ploc_list_head->plocation' passed" << std::endl;
        return false;
    }
    const Hypocentre* phypo = ploc->phypo;
    if (phypo == nullptr) {
        std::cerr << "[OlmNNL]extractLocation: null 'ploc->phypo' passed" << std::endl;
        std::cerr << "OlmNNL::locate: problem with location extraction" << std::endl;
        return false;
    }
    sol.dlat = phypo->latitude;
    sol.dlong = phypo->longitude;
    sol.depth = phypo->depth;
    sol.year = phypo->year;
    sol.month = phypo->month;
    sol.day = phypo->day;
    sol.hour = phypo->hour;
    sol.min = phypo->minute;
    sol.sec = phypo->second;
    sol.nreadings = phypo->readingCount;
    sol.gap = phypo->azimuthalGap;
    sol.dist = phypo->nearestDistance;
    sol.rms = phypo->rmsResidual;
    sol.amp_mag = phypo->ampMagnitude;
    sol.num_amp_mag = phypo->ampMagnitudeCount;
    sol.dur_mag = phypo->durMagnitude;
    sol.num_dur_mag = phypo->durMagnitudeCount;
    sol.probmax = phypo->probabilityMax;
    sol.misfit = phypo->misfitMin;
    sol.grid_misfit_max = phypo->misfitMax;
    sol.expect_dlat = phypo->expectLatitude;
    sol.expect_dlong = phypo->expectLongitude;
    sol.expect_depth = phypo->expectDepth;
    const ErrorEllipsoid& e = phypo->ellipsoid;
    // The seven values keep this order: first axis azimuth, dip and length, then second axis
    // azimuth, dip and length, then the third length.
    const double ellipsoid[7] = {e.azimuth1, e.dip1, e.length1, e.azimuth2, e.dip2, e.length2, e.length3};
    std::copy(ellipsoid, ellipsoid + 7, sol.ellipsoid);
    sol.VpVs = phypo->vpvsRatio;
    sol.nVpVs = phypo->vpvsPairCount;
    sol.tsp_min_max_diff = phypo->spDifferenceSpread;
    return true;
}

// Codes and phases are compared whole, whatever their length.
bool updatePickList(const Location* ploc, std::list<OlmNLL::NLLPick>& picks)
{
    // Each pick takes the first arrival whose label and phase equal its own. The first pick with
    // no match ends the update and returns false, while the picks before it keep the values
    // already written.
    if (ploc->parrivals == nullptr) {
        std::cerr << "[OlmNNL]updatePickList: null 'ploc->parrivals' passed" << std::endl;
        return false;
    }
    const Arrival* first = ploc->parrivals;
    // A negative arrival count is treated as zero, so the search range is empty and every pick
    // fails to match.
    const Arrival* last = first + std::max(0, ploc->narrivals);
    for (OlmNLL::NLLPick& pick : picks) {
        const Arrival* found = std::find_if(first, last, [&pick](const Arrival& a) {
            return pick.stationCodeStr == a.label && pick.phaseHintStr == a.phase;
        });
        if (found == last) {
            std::cerr << "[OlmNLL]updatePickList: cannot find arrival record for '" << pick.stationCodeStr << "' "
                      << " and phase '" << pick.phaseHintStr << "'" << std::endl;
            return false;
        }
        pick.residual = static_cast<float>(found->residual);
        pick.weight = static_cast<float>(found->weight);
    }
    return true;
}

}  // namespace

OlmNLL::NLLPick::NLLPick() : pickTime(-9999.0), residual(-9999.0f), weight(-9999.0f) {}

OlmNLL::NLLPick::~NLLPick() {}

OlmNLL::~OlmNLL() {}

// A null name succeeds and leaves the buffer zeroed. A name too long for the buffer is refused
// rather than cut, and the buffer stays zeroed.
bool OlmNLL::initialise(const char* controlFile, std::ostream& messages)
{
    std::memset(controlFilename, 0, sizeof controlFilename);
    if (controlFile == nullptr) return true;
    if (std::strlen(controlFile) >= sizeof controlFilename) {
        messages << "OlmNLL::initialise: control file name longer than " << sizeof controlFilename - 1
                 << " characters" << std::endl;
        return false;
    }
    // The length check above guarantees the whole name and its terminator fit.
    std::snprintf(controlFilename, sizeof controlFilename, "%s", controlFile);
    return true;
}

bool OlmNLL::clean() { return true; }

bool OlmNLL::locate(const char* pickFilename, std::list<NLLPick>& picks, Sol& sol)
{
    if (!writePickFile(pickFilename, picks)) {
        std::cerr << "OlmNNL::locate: cannot write the pick file" << std::endl;
        return false;
    }

    LocListGuard locList;
    // A nonzero return is a failure; the guard still frees whatever list was produced.
    const int code = NLLoc(nullptr, controlFilename, nullptr, 0, 1, 0, 0, &locList.head);
    if (code != 0) {
        std::cerr << "OlmNNL::locate: NLLoc abnormal exit with code " << code << std::endl;
        return false;
    }

    // extractLocation refuses a null head or location, so the dereference on the next line is
    // reached only when both exist.
    if (!extractLocation(locList.head, sol)) return false;

    if (!updatePickList(locList.head->plocation, picks)) {
        std::cerr << "OlmNNL::locate: problem when updating pick list" << std::endl;
        return false;
    }
    return true;
}
