/*
 * Merges picks into one list ordered by time, in which each distinct time is one entry. That
 * entry's run chains, through links, every source with that time in the order added. Times sit in
 * fixed-size chunks taken from a reused pool, and blocks hold ordered lists of chunk ids. Each
 * chunk and block keeps its latest time so that findLater can pass it whole. reset must come
 * before the first append or merge, and it keeps the pool and blocks for reuse.
 */
#include "querl/merge_scratch.h"

#include <algorithm>
#include <utility>

#include "querl/first_by_index.h"
#include "querl/invariant.h"
#include "querl/node_entry.h"

namespace {

// The latest of the times that are numbers, minus infinity when none is.
template <class It, class Time>
double latestOf(It first, It last, Time time)
{
    // A NaN is never greater, so NaN times are skipped and an empty or all-NaN range gives minus
    // infinity.
    double latest = -std::numeric_limits<double>::infinity();
    for (; first != last; ++first)
        if (time(*first) > latest) latest = time(*first);
    return latest;
}

double itself(double t)
{
    return t;
}

} // namespace

void MergeScratch::reset(size_t chunksPerBlock)
{
    QUERL_INVARIANT(chunksPerBlock >= 1);
    halfBlock = chunksPerBlock;
    used = 0;
    chunksUsed = 0;
    sources.clear();
    links.clear();
    runs.clear();
}

void MergeScratch::append(double time, const Source& source)
{
    if (used == 0) {
        newBlock(0);
        blocks[0].chunks.push_back(newChunk());
    }
    // The place is the end of the last chunk, so the entry goes last or joins an equal last time.
    Place at{used - 1, blocks[used - 1].chunks.size() - 1, 0};
    at.o = chunk(at).n;
    joinOrInsert(at, time, source);
}

void MergeScratch::merge(const std::vector<const NodeEntry*>& picks)
{
    Place at;
    // The place only moves forward, so each pick is sought from where the one before it went; for
    // picks in time order that puts each in its sorted place in one pass. A NaN time is never
    // later than anything, so it is appended as a run of its own.
    for (const NodeEntry* e : picks) {
        const double v = e->pick->pickTime;
        const Source source{e->pick->index, e, nullptr};
        if (findLater(v, at)) {
            joinOrInsert(at, v, source);
        } else {
            append(v, source);
            at = end();
        }
    }
}

std::vector<MergeScratch::Source> MergeScratch::inListOrder() const
{
    std::vector<Source> all;
    all.reserve(sources.size());
    forEachSource([&all](const Source& s) { all.push_back(s); });
    return all;
}

std::vector<MergeScratch::Source> MergeScratch::firsts() const
{
    std::vector<std::pair<int, Source>> inOrder;
    inOrder.reserve(sources.size());
    forEachSource([&inOrder](const Source& s) { inOrder.push_back({s.index, s}); });
    // Keeps, for each pick index, its first source in list order, returned in index order.
    return firstOfEachIndex(inOrder);
}

// Moves the place to the first entry from there whose time is later than v,
// passing whole every block and chunk whose latest time is not; false, at the
// end, when there is none.
bool MergeScratch::findLater(double v, Place& at) const
{
    for (; at.b < used; ++at.b, at.c = 0, at.o = 0) {
        const Block& bl = blocks[at.b];
        if (!(v < bl.latest)) continue;
        for (; at.c < bl.chunks.size(); ++at.c, at.o = 0) {
            const Chunk& ch = pool[bl.chunks[at.c]];
            if (!(v < ch.latest)) continue;
            const double* later = std::find_if(ch.times + at.o, ch.times + ch.n, [v](double t) { return v < t; });
            at.o = static_cast<size_t>(later - ch.times);
            if (at.o < ch.n) return true;
        }
    }
    return false;
}

// The run of the entry in front of the place when its time is `time`; none
// at the start of the list or when the times differ.
std::uint32_t MergeScratch::equalRunInFront(const Place& at, double time) const
{
    const Chunk* ch = nullptr;
    if (at.o > 0)
        ch = &chunk(at);
    else if (at.c > 0)
        ch = &pool[blocks[at.b].chunks[at.c - 1]];
    else if (at.b > 0)
        ch = &pool[blocks[at.b - 1].chunks.back()];
    else
        return none;
    // At the start of a chunk, the entry in front is the last of the previous chunk or of the
    // previous block's last chunk; blocks are never empty, so back() exists.
    const size_t i = (at.o > 0 ? at.o : ch->n) - 1;
    return ch->times[i] == time ? ch->runs[i] : none;
}

void MergeScratch::joinOrInsert(Place& at, double time, const Source& source)
{
    sources.push_back(source);
    links.push_back(none);
    const std::uint32_t ref = static_cast<std::uint32_t>(sources.size() - 1);
    const std::uint32_t run = equalRunInFront(at, time);
    if (run != none) {
        // An equal time adds the source to the tail of that run's chain, keeping sources of one
        // time in the order they came.
        links[runs[run].last] = ref;
        runs[run].last = ref;
        return;
    }
    runs.push_back(Run{ref, ref});
    insert(at, time, static_cast<std::uint32_t>(runs.size() - 1));
}

// Puts the entry in front of the place, which afterwards is in front of the
// same entry as before, or at the same end.
void MergeScratch::insert(Place& at, double time, std::uint32_t run)
{
    QUERL_INVARIANT(at.b < used && at.c < blocks[at.b].chunks.size() && at.o <= chunk(at).n);
    QUERL_INVARIANT(at.o == chunk(at).n || time < chunk(at).times[at.o]);
    QUERL_INVARIANT(equalRunInFront(at, time) == none);
    // A full chunk is split first, which may move the place into the new upper half.
    if (chunk(at).n == CHUNK) splitChunk(at);
    // Taken only after the split, since newChunk can grow the pool and move its chunks.
    Chunk& ch = chunk(at);
    std::copy_backward(ch.times + at.o, ch.times + ch.n, ch.times + ch.n + 1);
    std::copy_backward(ch.runs + at.o, ch.runs + ch.n, ch.runs + ch.n + 1);
    ch.times[at.o] = time;
    ch.runs[at.o] = run;
    ++ch.n;
    // Stepping past the new entry keeps the place in front of the later entry, where the next
    // merge search resumes.
    ++at.o;
    if (time > ch.latest) ch.latest = time;
    Block& bl = blocks[at.b];
    if (time > bl.latest) bl.latest = time;
    // A block splits only once it exceeds twice halfBlock chunks, so each half keeps at least
    // halfBlock.
    if (bl.chunks.size() > 2 * halfBlock) splitBlock(at);
}

void MergeScratch::splitChunk(Place& at)
{
    QUERL_INVARIANT(chunk(at).n == CHUNK);
    const std::uint32_t id = newChunk();
    Chunk& lower = chunk(at);
    Chunk& upper = pool[id];
    const std::uint32_t half = CHUNK / 2;
    std::copy(lower.times + half, lower.times + lower.n, upper.times);
    std::copy(lower.runs + half, lower.runs + lower.n, upper.runs);
    upper.n = lower.n - half;
    lower.n = half;
    lower.latest = latestOf(lower.times, lower.times + lower.n, itself);
    upper.latest = latestOf(upper.times, upper.times + upper.n, itself);
    std::vector<std::uint32_t>& chunks = blocks[at.b].chunks;
    chunks.insert(chunks.begin() + static_cast<long>(at.c) + 1, id);
    // A place exactly at half stays at the end of the lower chunk, so the entry is appended there.
    if (at.o > half) {
        ++at.c;
        at.o -= half;
    }
}

void MergeScratch::splitBlock(Place& at)
{
    QUERL_INVARIANT(blocks[at.b].chunks.size() > 2 * halfBlock && at.c < blocks[at.b].chunks.size());
    // The chunk id under the place, to check that the place still points at it after the split.
    [[maybe_unused]] const std::uint32_t held = blocks[at.b].chunks[at.c];
    newBlock(at.b + 1);
    // Taken after newBlock, which may grow blocks and moves the later blocks up by one.
    Block& lower = blocks[at.b];
    Block& upper = blocks[at.b + 1];
    const size_t half = lower.chunks.size() / 2;
    upper.chunks.assign(lower.chunks.begin() + static_cast<long>(half), lower.chunks.end());
    lower.chunks.resize(half);
    lower.latest = latestOfChunks(lower);
    upper.latest = latestOfChunks(upper);
    if (at.c >= half) {
        ++at.b;
        at.c -= half;
    }
    QUERL_INVARIANT(at.c < blocks[at.b].chunks.size() && blocks[at.b].chunks[at.c] == held);
}

double MergeScratch::latestOfChunks(const Block& bl) const
{
    return latestOf(bl.chunks.begin(), bl.chunks.end(), [this](std::uint32_t id) { return pool[id].latest; });
}

std::uint32_t MergeScratch::newChunk()
{
    // Pool slots from an earlier reset are reused and the pool grows only past them; a chunk's id
    // is its slot.
    if (chunksUsed == pool.size()) pool.emplace_back();
    pool[chunksUsed].n = 0;
    pool[chunksUsed].latest = -std::numeric_limits<double>::infinity();
    return static_cast<std::uint32_t>(chunksUsed++);
}

// An empty block at place b.
void MergeScratch::newBlock(size_t b)
{
    // Blocks past used are spares from an earlier reset, kept with their chunk vectors; one is
    // added only when none is left.
    if (used == blocks.size()) blocks.emplace_back();
    // The spare block at the end moves in at b.
    std::rotate(blocks.begin() + static_cast<long>(b), blocks.begin() + static_cast<long>(used),
                blocks.begin() + static_cast<long>(used) + 1);
    ++used;
    blocks[b].chunks.clear();
    blocks[b].latest = -std::numeric_limits<double>::infinity();
}

void MergeScratch::checkInvariants() const
{
#ifdef QUERL_CHECKS
    QUERL_INVARIANT(used <= blocks.size() && chunksUsed <= pool.size() && halfBlock >= 1);
    QUERL_INVARIANT(links.size() == sources.size());
    std::vector<char> chunkSeen(chunksUsed, 0);
    std::vector<char> runSeen(runs.size(), 0);
    std::vector<char> sourceSeen(sources.size(), 0);
    const double* previous = nullptr;
    for (size_t b = 0; b < used; ++b) {
        const Block& bl = blocks[b];
        QUERL_INVARIANT(!bl.chunks.empty() && bl.chunks.size() <= 2 * halfBlock);
        for (std::uint32_t id : bl.chunks) {
            QUERL_INVARIANT(id < chunksUsed && !chunkSeen[id]);
            chunkSeen[id] = 1;
            const Chunk& ch = pool[id];
            QUERL_INVARIANT(ch.n >= 1 && ch.n <= CHUNK);
            QUERL_INVARIANT(ch.latest == latestOf(ch.times, ch.times + ch.n, itself));
            for (std::uint32_t i = 0; i < ch.n; ++i) {
                QUERL_INVARIANT(previous == nullptr || !(*previous == ch.times[i]));
                previous = &ch.times[i];
                const std::uint32_t r = ch.runs[i];
                QUERL_INVARIANT(r < runs.size() && !runSeen[r]);
                runSeen[r] = 1;
                std::uint32_t last = none;
                for (std::uint32_t s = runs[r].first; s != none; s = links[s]) {
                    QUERL_INVARIANT(s < sources.size() && !sourceSeen[s]);
                    sourceSeen[s] = 1;
                    last = s;
                }
                QUERL_INVARIANT(last == runs[r].last);
            }
        }
        QUERL_INVARIANT(bl.latest == latestOfChunks(bl));
    }
    auto all = [](const std::vector<char>& seen) {
        return std::all_of(seen.begin(), seen.end(), [](char c) { return c != 0; });
    };
    // Every chunk in use, every run and every source must be reached exactly once from the blocks.
    QUERL_INVARIANT(all(chunkSeen) && all(runSeen) && all(sourceSeen));
#endif
}
