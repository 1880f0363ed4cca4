#ifndef QUERL_LATENCY_CHECK_H
#define QUERL_LATENCY_CHECK_H

#include <list>
#include <ostream>
#include <string>

#include "querl/mypick.h"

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

    // Rejections are written under the given name to the file that writeTo
    // lends, once the run may write it.
    bool create(std::string filename, float _latency);
    // The caller owns file; false when there is no file to write to.
    bool writeTo(std::ostream* file);
    bool testPick(MyPick pick);

private:
    float latency;
    std::string fileName;
    std::ostream* file;
    std::list<LatencyItem> items;
};

#endif
