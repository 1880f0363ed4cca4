#ifndef QUERL_HYPO71_H
#define QUERL_HYPO71_H

#include <cstdio>
#include <list>
#include <ostream>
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

    // Loads the station table from "info.dat"; the lines of a set-up that
    // fails go to messages. The log comes later, through useLog.
    static bool initialise(std::FILE* messages);
    // Writes to this log from now on, which the caller owns and closes after
    // clean: the time stamp at once, then a block for each location. A write
    // that fails ends the run as a failed write naming the log.
    static void useLog(std::ostream& log, const std::string& logFilename);
    // Flushes the log and forgets it; frees the station table.
    static bool clean();

    bool locate(std::list<HypoPick>& picks, Sol& sol);

};

extern AEvent aevent;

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
