/*
 * Remembers failed relocations so that a repeat of the same input can replay its writes. A Key
 * lays out the event and relocate's arguments as raw bytes and notes the oldest pick time.
 * remember stores an Entry at the back of a list, so the front is the oldest stored, and indexes
 * it by its bytes and by that pick time. forget takes an entry out of all three structures at
 * once, both when remember makes room and when forgetOlderThan ages entries out.
 */
#include "querl/failed_relocations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>
#include <utility>

#include "querl/invariant.h"

namespace {

// The list, map and multimap nodes of an entry, with the allocator's share.
const size_t NODE_BYTES = 192;

// Copies the value's object representation, so keys compare floats bit for bit: 0.0 and -0.0 give
// different keys, while two NaNs with the same bits give the same one.
template <typename T>
void appendBits(std::string& bytes, const T& value)
{
    static_assert(std::is_arithmetic<T>::value || std::is_enum<T>::value, "only plain values have their bits taken");
    char bits[sizeof value];
    std::memcpy(bits, &value, sizeof value);
    bytes.append(bits, sizeof value);
}

// With its length first, so that no two lists of strings make the same bytes.
void appendText(std::string& bytes, const std::string& text)
{
    appendBits(bytes, text.size());
    bytes += text;
}

void appendPosition(std::string& bytes, const Position& p)
{
    appendBits(bytes, p.x);
    appendBits(bytes, p.y);
    appendBits(bytes, p.z);
}

// The fields go in a fixed order, and a MyPick field not appended here does not tell two keys
// apart.
void appendPick(std::string& bytes, const MyPick& pick)
{
    appendText(bytes, pick.stationCode);
    appendBits(bytes, pick.pickTime);
    appendText(bytes, pick.phaseHint);
    appendText(bytes, pick.methodID);
    appendBits(bytes, pick.polarity);
    appendBits(bytes, pick.originTime);
    appendBits(bytes, pick.weight);
    appendBits(bytes, pick.timeResidual);
    appendBits(bytes, pick.relocatedWeight);
    appendBits(bytes, pick.distance);
    appendBits(bytes, pick.azimuth);
    appendText(bytes, pick.originalPhaseHint);
    appendBits(bytes, pick.index);
}

// An estimate of the heap the writes hold: capacity 4 with texts of capacity 15, 15 and 30 gives 4
// * sizeof(Piece) + 60.
size_t bytesOf(const Kestrum::Writes& writes)
{
    return std::accumulate(writes.pieces.begin(), writes.pieces.end(),
                           writes.pieces.capacity() * sizeof(Kestrum::Writes::Piece),
                           [](size_t sum, const Kestrum::Writes::Piece& piece) { return sum + piece.text.capacity(); });
}

} // namespace

FailedRelocations::Key::Key(const Torv::Event& event, float pResidualCutoff, float sResidualCutoff,
                            unsigned int eventThreshold)
    : oldest(std::numeric_limits<double>::infinity())
{
    appendBits(bytes, pResidualCutoff);
    appendBits(bytes, sResidualCutoff);
    appendBits(bytes, eventThreshold);
    appendBits(bytes, event.originTime);
    appendPosition(bytes, event.location);
    appendPosition(bytes, event.error);
    appendBits(bytes, event.rms);
    appendBits(bytes, event.gap);
    appendBits(bytes, event.numberP);
    appendBits(bytes, event.numberS);
    appendBits(bytes, event.pickList.size());
    for (const MyPick& pick : event.pickList) {
        appendPick(bytes, pick);
        // Once one pick time is NaN the oldest stays NaN, which remember refuses; with no picks it
        // stays infinity, which no finite cut-off ages out.
        if (std::isnan(pick.pickTime) || std::isnan(oldest))
            oldest = std::numeric_limits<double>::quiet_NaN();
        else
            oldest = std::min(oldest, pick.pickTime);
    }
}

FailedRelocations::FailedRelocations(Capacity _capacity) : capacity(_capacity) {}

const Kestrum::Writes* FailedRelocations::find(const Key& key)
{
    auto entry = byKey.find(key.bytes);
    if (entry == byKey.end()) return nullptr;
    ++found;
    return &entry->second->writes;
}

void FailedRelocations::remember(Key key, Kestrum::Writes writes)
{
    if (std::isnan(key.oldest) || byKey.count(key.bytes) != 0) return;
    const size_t bytes = sizeof(Entry) + NODE_BYTES + key.bytes.capacity() + bytesOf(writes);
    // Refusing an entry larger than the whole budget ensures the eviction loop ends, since an
    // emptied list has totalBytes 0 and no entries.
    if (capacity.entries == 0 || bytes > capacity.bytes) return;
    while (entries.size() >= capacity.entries || totalBytes + bytes > capacity.bytes) forget(entries.begin());

    entries.push_back(Entry{std::move(key.bytes), key.oldest, std::move(writes), bytes});
    const Entries::iterator entry = std::prev(entries.end());
    // The view must come from the stored key, not from key.bytes, whose contents were just moved
    // away.
    byKey.emplace(entry->key, entry);
    byOldestPick.emplace(entry->oldest, entry);
    totalBytes += bytes;
    checkInvariants();
}

void FailedRelocations::forgetOlderThan(double cutoff)
{
    while (!byOldestPick.empty() && byOldestPick.begin()->first < cutoff) forget(byOldestPick.begin()->second);
    QUERL_INVARIANT(byOldestPick.empty() || !(byOldestPick.begin()->first < cutoff));
    checkInvariants();
}

void FailedRelocations::forget(Entries::iterator entry)
{
    auto [first, last] = byOldestPick.equal_range(entry->oldest);
    // Several entries may share one oldest time, so the range is searched for this very iterator.
    byOldestPick.erase(std::find_if(first, last, [entry](const auto& aged) { return aged.second == entry; }));
    // Erased before the list node, since its key is a view into that node's string.
    byKey.erase(entry->key);
    totalBytes -= entry->bytes;
    entries.erase(entry);
}

void FailedRelocations::checkInvariants() const
{
#ifdef QUERL_CHECKS
    QUERL_INVARIANT(byKey.size() == entries.size());
    QUERL_INVARIANT(byOldestPick.size() == entries.size());
    QUERL_INVARIANT(entries.size() <= capacity.entries);
    QUERL_INVARIANT(totalBytes <= capacity.bytes);
    QUERL_INVARIANT(totalBytes == std::accumulate(entries.begin(), entries.end(), size_t{0},
                                                  [](size_t sum, const Entry& e) { return sum + e.bytes; }));
#endif
}
