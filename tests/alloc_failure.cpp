/*
 * Replaces the global new and delete so a test can make one chosen allocation on its own thread
 * throw std::bad_alloc. AllocFailure arms a per-thread countdown and clears the fired flag; every
 * new form goes through allocate, which counts down and throws once at zero, then disarms. All
 * memory comes from malloc and goes back to free.
 */
#include "alloc_failure.h"

#include <cstdlib>
#include <new>

namespace {
// -1 is off; otherwise the number of allocations left before the one that throws.
thread_local long long countdown = -1;
thread_local bool hasFired = false;

void* allocate(std::size_t size)
{
    // With succeed = 1, the first call finds 1, counts down to 0 and allocates; the second finds 0
    // and throws; later calls find -1 and allocate.
    if (countdown == 0) {
        countdown = -1;
        hasFired = true;
        throw std::bad_alloc();
    }
    if (countdown > 0) --countdown;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}

AllocFailure::AllocFailure(std::size_t succeed)
{
    hasFired = false;
    countdown = static_cast<long long>(succeed);
}

AllocFailure::~AllocFailure() { countdown = -1; }

bool AllocFailure::fired() const { return hasFired; }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// What a constructor that throws inside a nothrow new hands its memory back to.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
