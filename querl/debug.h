#ifndef QUERL_DEBUG_H
#define QUERL_DEBUG_H

#include <list>

#include "querl/mypick.h"

// Diagnostic dump of a pick list to standard error.
void debugPicks(std::list<MyPick>& theList);

#endif
