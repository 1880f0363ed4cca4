/*
 * Drives one HYPO71 location from a list of picks through a station table and a log held for the
 * whole process. initialise loads the table and opens or takes the log. locate then resets every
 * slot, marks the slots of the picks, runs the depth search and logs the event. It then copies the
 * stored solution into the caller's Sol and writes each pick's residual and weight back into the
 * list. The table and the log live in the globals aevent and logFilePtr, so initialise must come
 * before locate, and clean after the last locate.
 */
#include "hypo71.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "hypo71/calendar_range.h"
#include "hypo71/hypo71_deck.h"
#include "hypo71/utl_time.h"
#include "querl/output_failure.h"

// One table for the whole process; its zero fill leaves tr_array null, which locate and
// cleanTheAEvent read as no table loaded.
AEvent aevent = {};
// Null while no log is open; logTheAEvent then returns false, which makes findLocation and so
// locate fail.
FILE* logFilePtr = nullptr;

namespace {

// The log's name, for the message of a write that fails.
std::string logName;

// Each block of the log is flushed at its end, where a failed write shows.
void flushLog()
{
    // ferror is checked too, since an earlier buffered write may have failed without this fflush
    // reporting it.
    if (fflush(logFilePtr) != 0 || ferror(logFilePtr)) writeFailed("HYPO71 log", logName.c_str(), errno);
}

// Measures the text with a null buffer first, then formats into a buffer of that size plus the
// terminator. The second pass needs its own va_list copy because the first pass consumes args. An
// empty or failed format gives an empty string.
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    int size = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (size > 0) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        vsnprintf(buffer.data(), buffer.size(), fmt, again);
        text.assign(buffer.data(), static_cast<size_t>(size));
    }
    va_end(again);
    return text;
}

// Pads a pick's code in a cleared buffer of its own length, so no code is
// cut and a code longer than any in the table matches no slot.
std::string paddedCode(const std::string& code)
{
    // Five spare bytes let makeStationCode pad a code of one to three characters to four and end
    // it at index 4, e.g. "AB" becomes "AB__"; an empty code or one of four or more characters
    // stays as given.
    std::vector<char> buffer(code.size() + 5, '\0');
    std::copy(code.begin(), code.end(), buffer.begin());
    makeStationCode(buffer.data());
    return std::string(buffer.data());
}

// Returns the first slot whose code matches exactly, so of duplicate codes only the first is ever
// found; with usedOnly, slots not marked for this location are skipped. Null when none matches.
Trace* findSlot(AEvent* aev, const std::string& code, bool usedOnly)
{
    Trace* end = aev->tr_array + aev->no_traces;
    Trace* slot = std::find_if(aev->tr_array, end, [&](const Trace& tr) {
        return (!usedOnly || tr.use_location == 1) && code == tr.stat_code;
    });
    return slot == end ? nullptr : slot;
}

}

// -9999 marks values not yet set; residual and weight keep it until locate fills them.
Hypo71::HypoPick::HypoPick()
    : pickTime(-9999.0), importedWeight(-9999), residual(-9999.0f), weight(-9999.0f), hasRelatedPPick(false)
{
}

Hypo71::HypoPick::~HypoPick() {}

Hypo71::Sol::Sol()
    : event_no(0), solution_id(0), orig_time(0.0), best_solution(0), event_lon(0.0f), event_lat(0.0f),
      event_depth(0.0f), hypo_prog(), vel_model(), rms_residual(0.0f), gap(0.0f), lat_error(0.0f), lon_error(0.0f),
      depth_error(0.0f), num_of_p(0), num_of_s(0), fcommon()
{
}

Hypo71::Sol::~Sol() {}

bool Hypo71::initialise(const std::string& logFilename)
{
    // The table is loaded before the log is touched, so a failed load leaves any earlier log open
    // and unchanged.
    if (!setupTheAEvent(&aevent, stderr)) return false;
    // A log left from an earlier initialise is closed before the new one takes its place.
    if (logFilePtr != nullptr) fclose(logFilePtr);
    logFilePtr = fopen(logFilename.c_str(), "w");
    if (logFilePtr == nullptr) {
        fprintf(stderr, "Hypo71::initialise: cannot open log file for writing\n");
        return false;
    }
    logName = logFilename;
    stampLog();
    return true;
}

bool Hypo71::initialise(const std::string& logFilename, const std::function<bool(TakeLog)>& claimLog,
                        std::FILE* messages)
{
    if (!setupTheAEvent(&aevent, messages)) return false;
    if (logFilePtr != nullptr) fclose(logFilePtr);
    // Cleared before the claim so a failed claim leaves no pointer to the closed stream; on
    // success takeLog sets it.
    logFilePtr = nullptr;
    if (!claimLog(takeLog)) {
        fprintf(messages, "Hypo71::initialise: cannot open log file for writing\n");
        return false;
    }
    logName = logFilename;
    return true;
}

// Handed to claimLog: adopts the given stream as the log and stamps it; the comparison argument is
// not read.
void Hypo71::takeLog(std::FILE* log, const OutputsCompared&)
{
    logFilePtr = log;
    stampLog();
}

void Hypo71::stampLog()
{
    if (logFilePtr == nullptr) return;
    time_t now = time(nullptr);
    // ctime's text ends with its own newline, so the stamp is followed by a blank line; a null
    // result writes only that blank line.
    const char* stamp = ctime(&now);
    fprintf(logFilePtr, "*** Time stamp: %s\n", stamp != nullptr ? stamp : "\n");
    flushLog();
}

bool Hypo71::clean()
{
    if (logFilePtr != nullptr) {
        // The global is cleared before fclose, so no later write reaches the closed stream,
        // whatever fclose returns.
        FILE* closing = logFilePtr;
        logFilePtr = nullptr;
        if (fclose(closing) != 0) writeFailed("HYPO71 log", logName.c_str(), errno);
    }
    cleanTheAEvent(&aevent);
    return true;
}

bool Hypo71::locate(std::list<HypoPick>& picks, Sol& sol)
{
    // Also true before initialise or after clean.
    if (aevent.tr_array == nullptr || aevent.no_traces <= 0) {
        fprintf(stderr, "Hypo71::locate: internal station list is NULL or no stations registered\n");
        return false;
    }
    if (!findLocation(picks)) {
        fprintf(stderr, "Hypo71::doLocation: problem when trying to compute event location\n\n");
        return false;
    }
    const Solution& found = aevent.sol;
    sol.orig_time = found.orig_time;
    sol.event_lon = found.event_lon;
    sol.event_lat = found.event_lat;
    sol.event_depth = found.event_depth;
    sol.rms_residual = found.rms_residual;
    sol.gap = found.gap;
    sol.lat_error = found.lat_error;
    sol.lon_error = found.lon_error;
    sol.depth_error = found.depth_error;
    sol.num_of_p = found.num_of_p;
    sol.num_of_s = found.num_of_s;
    // The residuals come from the phase results of the final run; a pick whose used slot has none
    // makes locate return false after sol is already filled.
    return lookupAEventResiduals(picks, &aevent);
}

// Clears the marks, pick times and phase results of the previous location; the -1.0 P time is what
// the deck writer reads as no P pick.
bool setAEventTracesNotUsed(AEvent* aev)
{
    std::for_each(aev->tr_array, aev->tr_array + aev->no_traces, [](Trace& tr) {
        tr.use_location = 0;
        tr.use_spick = 0;
        tr.ppick_time = -1.0;
        tr.spick_time = -1.0;
        releaseTracePhases(&tr);
    });
    return true;
}

bool setAEventTraceUsed(AEvent* aev, Hypo71::HypoPick pick)
{
    std::string code = paddedCode(pick.stationCodeStr);
    // The remark field holds nine characters; a longer remark is cut.
    char remark[HYPO71_REMARK_SIZE];
    // The remark is 'I', the phase hint, the polarity and the imported weight, e.g. hint "P",
    // polarity "U" and weight 0 give "IPU0".
    snprintf(remark, sizeof remark, "I%s%s%d", pick.phaseHintStr.c_str(), pick.polarityStr.c_str(),
             pick.importedWeight);
    Trace* slot = findSlot(aev, code, false);
    if (slot == nullptr) return false;
    slot->use_location = 1;
    // A pick with a related P pick is filed as its station's S pick, any other as the P pick; a
    // later pick of the same kind for the same station overwrites the earlier time and remark.
    if (pick.hasRelatedPPick) {
        slot->use_spick = 1;
        slot->spick_time = pick.pickTime;
        memcpy(slot->sphase_code, remark, sizeof remark);
    } else {
        slot->ppick_time = pick.pickTime;
        memcpy(slot->pphase_code, remark, sizeof remark);
    }
    return true;
}

bool setupTheAEventPicks(std::list<Hypo71::HypoPick> picks, AEvent* aev)
{
    // Stops at the first bad pick; slots marked by earlier picks stay marked.
    for (const Hypo71::HypoPick& pick : picks) {
        // The deck's phase record needs a calendar date of the pick.
        if (!isCalendarTime(pick.pickTime)) {
            fprintf(stderr, "pick time %g of station '%s' is outside the years 1 to 9999\n", pick.pickTime,
                    pick.stationCodeStr.c_str());
            return false;
        }
        if (!setAEventTraceUsed(aev, pick)) {
            fprintf(stderr, "cannot find station '%s' in AEvent struct\n", pick.stationCodeStr.c_str());
            return false;
        }
    }
    return true;
}

bool lookupAEventTraceResidual(AEvent* aev, const std::string& code, float& residual, float& weight, bool isSPhase)
{
    Trace* slot = findSlot(aev, code, true);
    if (slot == nullptr) return false;
    // hasRelatedPPick chooses the S result, matching how setAEventTraceUsed filed the pick.
    const Compu_phase* phase = isSPhase ? slot->scomp : slot->pcomp;
    if (phase == nullptr) {
        fprintf(stderr, "[Hypo71]lookupAEventTraceResidual: %s\n",
                isSPhase ? "'scomp' member of Trace is NULL" : "'pcomp' member of Trace is NULL");
        return false;
    }
    residual = phase->residual;
    weight = phase->used_weight;
    return true;
}

bool lookupAEventResiduals(std::list<Hypo71::HypoPick>& picks, AEvent* aev)
{
    for (Hypo71::HypoPick& pick : picks) {
        // Padded as the table codes are, so "AB" looks up the slot "AB__".
        std::string code = paddedCode(pick.stationCodeStr);
        float residual = 0.0f;
        float weight = 0.0f;
        // Stops at the first missing result; picks before it already hold their new values.
        if (!lookupAEventTraceResidual(aev, code, residual, weight, pick.hasRelatedPPick)) {
            fprintf(stderr, "[Hypo71]lookupAEventResiduals: cannot find trace record for '%s'\n", code.c_str());
            return false;
        }
        pick.residual = residual;
        pick.weight = weight;
    }
    return true;
}

const char* makeTimeStr(double t)
{
    // One static buffer: each call overwrites the last call's text, so the pointer must be used
    // before the next call.
    static char buffer[64];
    TIME date = do2date(t);
    snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%05.2f", date.day, date.mo, date.yr, date.hr, date.mn,
             date.sec);
    return buffer;
}

bool logTheAEvent(const std::list<Hypo71::HypoPick>& picks, AEvent* aev)
{
    if (logFilePtr == nullptr) return false;
    const Solution& sol = aev->sol;
    fprintf(logFilePtr, "Event at %s\n", makeTimeStr(sol.orig_time));
    fprintf(logFilePtr, "Location: %7.4f %7.4f %6.2f %6.3f %5.1f\n", sol.event_lat, sol.event_lon, sol.event_depth,
            sol.rms_residual, sol.gap);
    fprintf(logFilePtr, "Error: %7.2f %7.2f %7.2f\n", sol.lat_error, sol.lon_error, sol.depth_error);

    std::string text;
    if (picks.empty()) {
        text = "*** no stations found! ***";
    } else {
        for (const Hypo71::HypoPick& pick : picks)
            text += "station '" + pick.stationCodeStr + "' @ " + format("%.2lf", pick.pickTime) + "\n";
        // The window is the first pick's time minus the last pick's, in list order.
        text += format("%d picks in window size of %.2lf\n", static_cast<int>(picks.size()),
                       picks.front().pickTime - picks.back().pickTime);
        text += "***---***\n";
    }
    fprintf(logFilePtr, "%s\n", text.c_str());
    fprintf(logFilePtr, "\n");
    flushLog();
    return true;
}

bool findLocation(std::list<Hypo71::HypoPick> picks)
{
    unlink("hypo71.prt");
    // Every slot is reset before the picks are marked, so stations of an earlier location take no
    // part in this one.
    setAEventTracesNotUsed(&aevent);
    if (!setupTheAEventPicks(picks, &aevent)) return false;
    // Its result is not checked: the event is logged whether or not a solution was stored.
    do_best_location(&aevent);
    if (!logTheAEvent(picks, &aevent)) {
        fprintf(stderr, "unable to log the event\n");
        return false;
    }
    return true;
}
