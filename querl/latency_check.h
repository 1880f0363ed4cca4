#ifndef QUERL_LATENCY_CHECK_H
#define QUERL_LATENCY_CHECK_H

#include <fstream>
#include <list>
#include <string>

#include "querl/mypick.h"
#include "querl/output_claim.h"

// One accepted pick that the latency filter remembers.
class LatencyItem {
public:
    LatencyItem(double _arrivalTime, std::string _stationID);
    LatencyItem(const LatencyItem&) = default;
    LatencyItem& operator=(const LatencyItem&) = default;
    virtual ~LatencyItem();

    double arrivalTime;
    std::string stationID;
};

// Drops a pick when its station gave an accepted pick no more than the
// latency before it, and logs each rejection to the latency error file.
class LatencyCheck {
public:
    LatencyCheck();
    LatencyCheck(const LatencyCheck&) = delete;
    LatencyCheck& operator=(const LatencyCheck&) = delete;
    virtual ~LatencyCheck();

    // Makes sure the file can be written, but truncates it only in
    // openOutput, once the run has passed its start-up checks.
    bool create(std::string filename, float _latency);
    bool openOutput();
    bool testPick(MyPick pick);
    // The end of the run: a failed close ends it like a failed write.
    void close();

private:
    float latency;
    std::ofstream file;
    std::string fileName;
    OutputClaim claim;
    std::list<LatencyItem> items;
};

#endif
