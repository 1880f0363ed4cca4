#ifndef QUERL_LATENCY_CHECK_H
#define QUERL_LATENCY_CHECK_H

#include <list>
#include <memory>
#include <string>

#include "querl/descriptor_stream.h"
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

    // Claims the file and opens its stream, but truncates it only in
    // openOutput, once the run has passed its start-up checks.
    bool create(std::string filename, float _latency);
    OutputClaim& outputClaim() { return claim; }
    // A truncation that fails ends the run like a failed write.
    void openOutput();
    bool testPick(MyPick pick);
    // The end of the run: a failed close ends it like a failed write.
    void close();

private:
    float latency;
    std::string fileName;
    OutputClaim claim;
    std::unique_ptr<DescriptorStream> file;
    std::list<LatencyItem> items;
};

#endif
