#ifndef QUERL_KESTRUM_FIXED_TEXT_H
#define QUERL_KESTRUM_FIXED_TEXT_H

#include <string>

// The locator writes some ten numbers per pick and iteration; printf's exact
// decimal conversion dominated a day's run.

// Appends v exactly as printf's "%f" (and "%lf") writes it.
void appendFixed6(std::string& out, double v);

// Appends v exactly as printf's "%0*d" with that width writes it.
void appendZeroPadded(std::string& out, int v, int width);

#endif
