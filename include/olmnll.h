#ifndef QUERL_OLMNLL_H
#define QUERL_OLMNLL_H

#include <iostream>
#include <list>
#include <string>

// Name of the NonLinLoc control file, kept for the whole run; every location
// hands it to the library.
extern char controlFilename[1024];

// Adapter to the NonLinLoc location library in library mode.
class OlmNLL {
public:
    // One pick handed to the locator; residual and weight come back filled.
    class NLLPick {
    public:
        NLLPick();
        NLLPick(const NLLPick&) = default;
        NLLPick& operator=(const NLLPick&) = default;
        virtual ~NLLPick();

        std::string stationCodeStr;
        double pickTime;
        std::string phaseHintStr;
        std::string polarityStr;
        std::string methodIDStr;
        float residual;
        float weight;
    };

    // The first location's hypocentre; the ellipsoid holds Az1, Dip1, Len1,
    // Az2, Dip2, Len2, Len3 in that order.
    struct Sol {
        double dlat;
        double dlong;
        double depth;
        int year;
        int month;
        int day;
        int hour;
        int min;
        double sec;
        int nreadings;
        int gap;
        double dist;
        double rms;
        double amp_mag;
        int num_amp_mag;
        double dur_mag;
        int num_dur_mag;
        double probmax;
        double misfit;
        double grid_misfit_max;
        double expect_dlat;
        double expect_dlong;
        double expect_depth;
        double ellipsoid[7];
        double VpVs;
        int nVpVs;
        double tsp_min_max_diff;
    };

    OlmNLL() = default;
    OlmNLL(const OlmNLL&) = default;
    OlmNLL& operator=(const OlmNLL&) = default;
    virtual ~OlmNLL();

    // The refusal line goes to messages.
    static bool initialise(const char* controlFile, std::ostream& messages);
    static bool clean();

    bool locate(const char* pickFilename, std::list<NLLPick>& picks, Sol& sol);
};

#endif
