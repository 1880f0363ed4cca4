#ifndef KESTRUM_KESTRUM_H
#define KESTRUM_KESTRUM_H

#include <list>
#include <map>
#include <optional>
#include <string>

#include "querl/cartesian.h"
#include "querl/position.h"
#include "querl/relocation_log.h"
#include "querl/traveltime1d.h"
#include "querl/velmod.h"

// Robust iterative least-squares locator over a layered model, solved by SVD.
class Kestrum {
public:
    class KMRelocationParams {
    public:
        KMRelocationParams();
        KMRelocationParams(const KMRelocationParams&) = default;
        KMRelocationParams& operator=(const KMRelocationParams&) = default;
        virtual ~KMRelocationParams();

        double startDepth;
        int iterMax;
        int iterRunMax;
        double stdDevCutP;
        double stdDevCutS;
        double minWeight;
        double sWeight;
        double locAccuracy;
        double residualCut;
        int resCutRatio;
    };

    class KMPick {
    public:
        enum Polarity { POSITIVE = 0, NEGATIVE = 1, UNDECIDABLE = 2 };

        KMPick(std::string stationCode, double pickTime, std::string phaseHint, Polarity polarity, int weight);
        KMPick(const KMPick&) = default;
        KMPick& operator=(const KMPick&) = default;

        std::string stationCode;
        double pickTime;
        std::string phaseHint;
        Polarity polarity;
        int weight;
        bool isArrival;
        float timeResidual;
        float relocatedWeight;
        float distance;
        float azimuth;
        int index;
    };

    class KMOrigin {
    public:
        KMOrigin();
        KMOrigin(const KMOrigin&) = default;
        KMOrigin& operator=(const KMOrigin&) = default;

        float setGap();

        double originTime;
        Position location;
        Position error;
        float rms;
        float gap;
        std::list<KMPick> pickList;
        double largestCond;
        double lastCond;
    };

    Kestrum();
    Kestrum(const Kestrum&) = default;
    Kestrum& operator=(const Kestrum&) = default;
    virtual ~Kestrum();

    bool relocate(std::list<KMPick> pickList, KMOrigin& origin, bool useOriginAsInitialLocation);

    KMRelocationParams rp;
    std::map<std::string, Position> stationMap;
    float pToSVelocityRatio;
    TravelTimeFunction tt1d;
    VelMod velmod;
    Cartesian cart;
    // Handed over by the run once its files are compared; until a log is
    // handed over, relocations write none.
    std::optional<RelocationLog> relocationLog;
};

// The one locator of the process; created at start-up and never deleted.
extern Kestrum* kestrumObj;

// Sorts the n values in place in descending order and returns their median.
double find_median(double* values, int n);

// qsort comparator for descending order of doubles.
int res_comp(const void* a, const void* b);

#endif
