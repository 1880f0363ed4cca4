#ifndef QUERL_INVARIANT_H
#define QUERL_INVARIANT_H

// Checks of a structure's invariants and of its operations' preconditions.
// They cost time on hot paths, so only builds that define QUERL_CHECKS (all
// but Release) compile them; a broken one names itself and aborts.
#ifdef QUERL_CHECKS
#include <cstdio>
#include <cstdlib>

#define QUERL_INVARIANT(condition)                                                                   \
    ((condition) ? static_cast<void>(0)                                                              \
                 : (std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition), \
                    std::abort()))
#else
#define QUERL_INVARIANT(condition) static_cast<void>(0)
#endif

#endif
