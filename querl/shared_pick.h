#ifndef QUERL_SHARED_PICK_H
#define QUERL_SHARED_PICK_H

#include <utility>

#include "querl/mypick.h"

// One holder's share of a pick that every grid node holding it shares. The
// count of holders lives here alone: a share is taken by making an owner and
// given back by its destructor, so a holder that fails to store its owner
// gives the share back on the way out. The count is not atomic: the grid
// lives on one thread. Move-only, so that no share is taken by accident;
// share() takes another on purpose.
class SharedPick {
public:
    SharedPick() = default;
    explicit SharedPick(MyPick pick) : held(new Held{std::move(pick), 1}) {}
    SharedPick(const SharedPick&) = delete;
    SharedPick& operator=(const SharedPick&) = delete;
    SharedPick(SharedPick&& other) noexcept : held(other.held) { other.held = nullptr; }
    // A swap: an owner moved from keeps the share it had until it goes.
    SharedPick& operator=(SharedPick&& other) noexcept
    {
        std::swap(held, other.held);
        return *this;
    }
    ~SharedPick()
    {
        if (held != nullptr && --held->count == 0) delete held;
    }

    SharedPick share() const
    {
        ++held->count;
        return SharedPick(held);
    }
    const MyPick& operator*() const { return held->pick; }
    const MyPick* operator->() const { return &held->pick; }
    // Owners of this pick, this one among them.
    unsigned long holders() const { return held->count; }

private:
    struct Held {
        MyPick pick;
        unsigned long count;
    };
    explicit SharedPick(Held* h) : held(h) {}

    Held* held = nullptr;
};

#endif
