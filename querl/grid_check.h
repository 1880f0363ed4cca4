#ifndef QUERL_GRID_CHECK_H
#define QUERL_GRID_CHECK_H

#include <iostream>
#include <list>

#include "querl/mystation.h"
#include "querl/querl.h"

// Refuses, before any file is opened or memory taken, a grid of trial
// hypocentres that the machine cannot hold or whose travel times from the
// velocity model are not finite at its depths; writes its own line to
// messages then. Other faults of the set-up are left to the set-up's own
// messages.
bool checkGrid(const Querl::Param& param, const std::list<MyStation>& stationList,
               std::ostream& messages);

#endif
