#ifndef QUERL_FAILED_RELOCATIONS_H
#define QUERL_FAILED_RELOCATIONS_H

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kestrum/kestrum.h"
#include "querl/event.h"

// The candidate relocations that failed, each with what it wrote. A failed
// candidate leaves nothing behind but those writes, and the same input fails
// the same way with the same writes, so a repeat need only write them again.
// The locator's own settings and the engine's frame are fixed once
// Querl::create has set them up, so the key holds only the relocation's
// input.
class FailedRelocations {
public:
    struct Capacity {
        size_t entries;
        size_t bytes;
    };
    // A day's window of failures fits with room to spare.
    static constexpr Capacity STANDARD{4096, 16u << 20};

    // Every field of the event, of each of its picks in list order, and the
    // arguments of Torv::Event::relocate, bit for bit: keys are equal only
    // when the inputs are identical.
    class Key {
    public:
        Key(const Torv::Event& event, float pResidualCutoff, float sResidualCutoff, unsigned int eventThreshold);

        // Not a number when a pick time is not one; no later cut-off can age
        // such a key out.
        double oldestPickTime() const { return oldest; }

    private:
        friend class FailedRelocations;
        std::string bytes;
        double oldest;
    };

    explicit FailedRelocations(Capacity capacity);

    // What the earlier failure of this very input wrote; null when none is
    // remembered.
    const Kestrum::Writes* find(const Key& key);
    // Keeps the failure, the oldest ones going first to make room; one that
    // would not fit on its own, or that no cut-off can age out, is not kept.
    void remember(Key key, Kestrum::Writes writes);
    // Forgets every failure that holds a pick older than the cut-off, the
    // age at which the grid lets its picks go.
    void forgetOlderThan(double cutoff);

    size_t size() const { return entries.size(); }
    size_t bytes() const { return totalBytes; }
    // How many finds met a remembered failure.
    size_t hits() const { return found; }

private:
    struct Entry {
        std::string key;
        double oldest;
        Kestrum::Writes writes;
        size_t bytes;
    };
    using Entries = std::list<Entry>;

    void forget(Entries::iterator entry);
    void checkInvariants() const;

    Capacity capacity;
    // Oldest first.
    Entries entries;
    // The views are into the entries' keys, which stay where they are.
    std::unordered_map<std::string_view, Entries::iterator> byKey;
    std::multimap<double, Entries::iterator> byOldestPick;
    size_t totalBytes = 0;
    size_t found = 0;
};

#endif
