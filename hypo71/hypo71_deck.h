#ifndef QUERL_HYPO71_DECK_H
#define QUERL_HYPO71_DECK_H

#include "hypo71/aevent.h"

#define HYPO71_COMMAND "./hypo71pc < hypo71_input > hypo71_output"

// Runs the external program at every trial depth of the global parameters,
// then once more at the depth of the smallest rms.  Returns 0.
int do_best_location(AEvent* aev);

// Writes the deck, runs the external program once and reads its print file.
// Returns the rms, or -1.0 when the print file holds no solution.  A final
// run (final non-zero) also stores the solution and the phase results.
// Ends the process with status 6 or 7 when a deck file cannot be opened.
float do_hypo71_location(AEvent* aev, float search_depth, int final);

// Removes every ' ' from s in place.
void io_strip_blanks(char* s);

#endif
