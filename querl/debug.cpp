/*
 * Writes a pick list to standard error: a count line, then one line per pick with its station,
 * pick time and origin time. It leaves cerr in fixed notation with three decimals.
 */
#include "querl/debug.h"

#include <iomanip>
#include <iostream>

void debugPicks(std::list<MyPick>& theList)
{
    if (theList.empty()) {
        std::cerr << "list is empty" << std::endl;
        return;
    }
    // An empty list prints only the "list is empty" line.
    std::cerr << theList.size() << " entries" << std::endl;
    std::cerr << std::fixed << std::setprecision(3);
    for (const MyPick& pick : theList)
        std::cerr << pick.stationCode << " " << pick.pickTime << " (" << pick.originTime << ")" << std::endl;
}
