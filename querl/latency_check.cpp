#include "querl/latency_check.h"

#include <cerrno>
#include <iomanip>
#include <iostream>
#include <utility>

#include "querl/output_failure.h"

namespace {

// Shared by every filter; the program has one.
double theCutoff = 0.0;
double theArrivalTime = 0.0;

bool tooOld(const LatencyItem& li)
{
    return theCutoff <= theArrivalTime - li.arrivalTime;
}

} // namespace

LatencyItem::LatencyItem(double _arrivalTime, std::string _stationID)
    : arrivalTime(_arrivalTime), stationID(std::move(_stationID))
{
}

LatencyItem::~LatencyItem() {}

LatencyCheck::LatencyCheck() : latency(-999999.0f), file(nullptr) {}

LatencyCheck::~LatencyCheck() {}

bool LatencyCheck::create(std::string filename, float _latency)
{
    latency = _latency;
    fileName = std::move(filename);
    theCutoff = 2.0 * static_cast<double>(latency);
    return true;
}

bool LatencyCheck::writeTo(std::ostream* _file)
{
    file = _file;
    return file != nullptr && file->good();
}

bool LatencyCheck::testPick(MyPick pick)
{
    theArrivalTime = pick.pickTime;
    const std::string& code = pick.stationCode;

    bool accepted = true;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // A remembered pick later than this one gives a negative difference
        // and so lies inside the window.
        if (static_cast<double>(latency) < theArrivalTime - it->arrivalTime) break;
        if (it->stationID == code) {
            // A filter set up without its file has nothing to lose.
            if (file != nullptr) {
                *file << code << " " << std::fixed << std::setprecision(3) << pick.pickTime << std::endl;
                if (file->fail()) writeFailed("latency error file", fileName.c_str(), errno);
            }
            accepted = false;
            break;
        }
    }

    items.remove_if(tooOld);
    if (accepted) items.emplace_back(pick.pickTime, code);
    return accepted;
}
