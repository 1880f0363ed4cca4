#ifndef KESTRUM_KESTRUM_H
#define KESTRUM_KESTRUM_H

#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

    // What one relocation wrote to the log and to standard output, piece by
    // piece in call order, so that the same calls can write it again.
    class Writes {
    public:
        enum class Sink { LOG, LOG_SUMMARY, STANDARD_OUTPUT };
        // The values of the log's closing line, which printf formats.
        struct Summary {
            double originTime;
            float lat;
            float lon;
            float depth;
            int runs;
            int steps;
        };
        struct Piece {
            Sink sink;
            std::string text;
            Summary summary;
        };

        std::vector<Piece> pieces;
    };

    // While it lives, every relocation's writes are also kept in it; one at a
    // time.
    class Recording {
    public:
        explicit Recording(Kestrum& locator);
        ~Recording();
        Recording(const Recording&) = delete;
        Recording& operator=(const Recording&) = delete;

        Writes take();

    private:
        Kestrum& locator;
        Writes kept;
    };

    Kestrum();
    Kestrum(const Kestrum&) = default;
    Kestrum& operator=(const Kestrum&) = default;
    virtual ~Kestrum();

    bool relocate(std::list<KMPick> pickList, KMOrigin& origin, bool useOriginAsInitialLocation);
    // Writes what a relocation wrote again, as a relocation does: the log
    // opened and closed through relocationLog, each piece by the call that
    // first wrote it, a failed write ending the run the same way.
    void replay(const Writes& writes) const;

    KMRelocationParams rp;
    std::map<std::string, Position> stationMap;
    float pToSVelocityRatio;
    TravelTimeFunction tt1d;
    VelMod velmod;
    Cartesian cart;
    // Handed over by the run once its files are compared; until a log is
    // handed over, relocations write none.
    std::optional<RelocationLog> relocationLog;

private:
    // Set only by a Recording.
    Writes* recorder = nullptr;
};

// The one locator of the process; created at start-up and never deleted.
extern Kestrum* kestrumObj;

// Sorts the n values in place in descending order and returns their median.
double find_median(double* values, int n);

// qsort comparator for descending order of doubles.
int res_comp(const void* a, const void* b);

#endif
