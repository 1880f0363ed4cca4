#include "querl/time_order.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

void TimeOrder::report(std::ostream& out, const std::string& pickFilename) const
{
    if (earlier == 0) return;
    // Built apart, so that the caller's stream keeps its own number format.
    std::ostringstream line;
    // Rounded up to the millisecond, so that the bound is never below the
    // step; the last digit of the times read is not counted, or a step of
    // one millisecond would read as two.
    const double unit = std::nextafter(stepFrom, std::numeric_limits<double>::infinity()) - stepFrom;
    const double bound = std::max(std::ceil((largestStep - unit) * 1000.0) / 1000.0, 0.001);
    line << "pick file '" << pickFilename << "': " << earlier << (earlier == 1 ? " pick is" : " picks are")
         << " earlier than a pick before " << (earlier == 1 ? "it" : "them") << ", by up to " << std::fixed
         << std::setprecision(3) << bound << " s; the picks must be in time order";
    out << line.str() << std::endl;
}
