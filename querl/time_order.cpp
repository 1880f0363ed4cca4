#include "querl/time_order.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

void TimeOrder::report(std::ostream& out, const std::string& pickFilename) const
{
    if (earlier == 0) return;
    // Built apart, so that the caller's stream keeps its own number format.
    std::ostringstream line;
    // Three decimals would round a step below a millisecond down to 0.000,
    // which is no bound at all.
    const double bound = std::max(largestStep, 0.001);
    line << "pick file '" << pickFilename << "': " << earlier << (earlier == 1 ? " pick is" : " picks are")
         << " earlier than a pick before " << (earlier == 1 ? "it" : "them") << ", by up to " << std::fixed
         << std::setprecision(3) << bound << " s; the picks must be in time order";
    out << line.str() << std::endl;
}
