#include "querl/constants.h"

// The HYPO71 locator reads its trial depths from the program's parameters.
// A member of its own, so that a harness holding the program's own
// definition never pulls it in.
Constants constants;
