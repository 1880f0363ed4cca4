#ifndef QUERL_HYPO71_H
#define QUERL_HYPO71_H

#include <cstdio>
#include <functional>
#include <list>
#include <string>

#include "hypo71/aevent.h"

// Locates an event's picks with the external HYPO71PC program.  The station
// table and the log live at file level between initialise and clean.
class Hypo71 {
public:
    class HypoPick {
    public:
        HypoPick();
        virtual ~HypoPick();

        std::string stationCodeStr;
        double pickTime;
        std::string phaseHintStr;
        std::string polarityStr;
        int importedWeight;
        float residual;
        float weight;
        bool hasRelatedPPick;
    };

    // The fields of Solution, in the same order.
    class Sol {
    public:
        Sol();
        virtual ~Sol();

        int event_no;
        int solution_id;
        double orig_time;
        int best_solution;
        float event_lon;
        float event_lat;
        float event_depth;
        char hypo_prog[20];
        char vel_model[20];
        float rms_residual;
        float gap;
        float lat_error;
        float lon_error;
        float depth_error;
        int num_of_p;
        int num_of_s;
        float fcommon[3];
    };

    Hypo71() {}
    virtual ~Hypo71() {}

    // Writes the log's time stamp and flushes it; a failure ends the run.
    using WriteStamp = void (*)();

    // Opens the log by its name, emptying it, and writes its time stamp.
    static bool initialise(const std::string& logFilename);
    // The same with the log that openLog hands over (null when it cannot),
    // which the locator then owns and closes in clean. openLog is given what
    // writes the time stamp, to call once the file may be written; nothing
    // else can write it.
    static bool initialise(const std::string& logFilename, const std::function<std::FILE*(WriteStamp)>& openLog);
    static bool clean();

    bool locate(std::list<HypoPick>& picks, Sol& sol);

private:
    static void stampLog();
};

extern AEvent aevent;
extern FILE* logFilePtr;

bool setAEventTracesNotUsed(AEvent* aev);
bool setAEventTraceUsed(AEvent* aev, Hypo71::HypoPick pick);
bool setupTheAEventPicks(std::list<Hypo71::HypoPick> picks, AEvent* aev);
bool lookupAEventTraceResidual(AEvent* aev, const std::string& code, float& residual, float& weight,
                               bool isSPhase);
bool lookupAEventResiduals(std::list<Hypo71::HypoPick>& picks, AEvent* aev);
// Valid until the next call.
const char* makeTimeStr(double t);
bool logTheAEvent(const std::list<Hypo71::HypoPick>& picks, AEvent* aev);
bool findLocation(std::list<Hypo71::HypoPick> picks);

#endif
