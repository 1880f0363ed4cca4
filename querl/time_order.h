#ifndef QUERL_TIME_ORDER_H
#define QUERL_TIME_ORDER_H

#include <limits>
#include <ostream>
#include <string>

// Whether the picks came in time order, which every window of the run takes
// for granted: how many were earlier than a pick before them, and by how
// much at most.
class TimeOrder {
public:
    void read(double pickTime)
    {
        if (pickTime < latest) {
            ++earlier;
            if (latest - pickTime > largestStep) {
                largestStep = latest - pickTime;
                stepFrom = latest;
            }
        } else {
            latest = pickTime;
        }
    }

    // One line when the picks stepped back, nothing otherwise.
    void report(std::ostream& out, const std::string& pickFilename) const;

private:
    double latest = -std::numeric_limits<double>::infinity();
    long long earlier = 0;
    double largestStep = 0.0;
    // The later time of that step, whose precision the step shares.
    double stepFrom = 0.0;
};

#endif
