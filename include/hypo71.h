#ifndef QUERL_HYPO71_H
#define QUERL_HYPO71_H

#include <cstdio>
#include <functional>
#include <list>
#include <string>

#include "hypo71/aevent.h"
#include "querl/outputs_compared.h"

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

    // Takes the log once the run's files are compared: the locator owns it
    // from then on, writes its time stamp at once and closes it in clean. A
    // stamp that cannot be written ends the run.
    using TakeLog = void (*)(std::FILE* log, const OutputsCompared& compared);

    // Opens the log by its name, emptying it, and writes its time stamp.
    static bool initialise(const std::string& logFilename);
    // The same with a log that claimLog claims (false when it cannot) and
    // hands over later through the TakeLog it is given; nothing can call
    // that before the comparison, so no stamp is written before it. The
    // lines of a set-up that fails go to messages.
    static bool initialise(const std::string& logFilename, const std::function<bool(TakeLog)>& claimLog,
                           std::FILE* messages);
    static bool clean();

    bool locate(std::list<HypoPick>& picks, Sol& sol);

private:
    static void stampLog();
    static void takeLog(std::FILE* log, const OutputsCompared& compared);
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
