#ifndef QUERL_TESTS_ALLOC_FAILURE_H
#define QUERL_TESTS_ALLOC_FAILURE_H

#include <cstddef>

// The test program replaces the global operator new so that a test can make
// one chosen allocation of its own thread throw std::bad_alloc, and so reach
// the paths that must leave a structure sound when an allocation fails.
class AllocFailure {
public:
    // The next `succeed` allocations of this thread go through; the one
    // after them throws. The destructor turns the failure off again.
    explicit AllocFailure(std::size_t succeed);
    ~AllocFailure();
    AllocFailure(const AllocFailure&) = delete;
    AllocFailure& operator=(const AllocFailure&) = delete;

    // Whether the chosen allocation has been reached (and thrown).
    bool fired() const;
};

#endif
