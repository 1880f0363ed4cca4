#ifndef QUERL_MERGE_SCRATCH_H
#define QUERL_MERGE_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "querl/mypick.h"

struct NodeEntry;

// The list that the node-by-node merge builds, so that a node's walk steps
// over whole runs of earlier picks: the list is cut into chunks of a few
// dozen entries and the chunks into blocks, and each chunk and block knows
// its latest time. Neighbours of equal time are one entry, a run: a walk
// passes all of them or stops in front of the first, so a pick that lands
// behind its equal is only linked onto that run. Only times are walked; each
// run lists its picks, in list order, in `sources`. A time that is not a
// number never stops the walk and is left out of the latest times. Storage
// is kept from one emptying to the next.
//
// It equals a std::list of the sources, filled by push_back and
// std::list::merge on pick time; the merge structure's test compares the two.
//
// Invariants (checkInvariants() verifies them):
// - each of the `used` blocks holds from 1 to twice halfBlock chunks, each
//   chunk from 1 to CHUNK entries, and every chunk taken from the pool
//   belongs to exactly one block;
// - a chunk's latest is the latest of its times that are numbers, minus
//   infinity when none is; a block's is the latest of its chunks';
// - no two neighbouring entries have equal times;
// - every run stands in exactly one entry, and every source in exactly one
//   run's chain of links, which ends at the run's last source.
class MergeScratch {
public:
    struct Source {
        int index;
        const NodeEntry* entry;
        const MyPick* given;
    };

    // Empties the list; blocks hold up to twice `chunksPerBlock` chunks.
    void reset(size_t chunksPerBlock);
    // At the end of the list.
    void append(double time, const Source& source);
    // std::list::merge: each pick goes in front of the first list entry, from
    // where the previous pick went, whose time is later than its own.
    void merge(const std::vector<const NodeEntry*>& picks);
    std::vector<Source> inListOrder() const;
    // Of each index the source that the merged list holds first.
    std::vector<Source> firsts() const;
    // Aborts with a message when one is broken; does nothing in Release.
    void checkInvariants() const;

private:
    static constexpr std::uint32_t CHUNK = 32;
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    struct Chunk {
        std::uint32_t n = 0;
        double latest = -std::numeric_limits<double>::infinity();
        double times[CHUNK];
        std::uint32_t runs[CHUNK];
    };

    struct Block {
        std::vector<std::uint32_t> chunks;
        double latest = -std::numeric_limits<double>::infinity();
    };

    struct Run {
        std::uint32_t first;
        std::uint32_t last;
    };

    // In front of entry o of chunk c of block b; o may be the chunk's count.
    // The end of the list is block `used`.
    struct Place {
        size_t b = 0;
        size_t c = 0;
        size_t o = 0;
    };

    template <class Visit>
    void forEachSource(Visit visit) const
    {
        for (size_t b = 0; b < used; ++b)
            for (std::uint32_t id : blocks[b].chunks) {
                const Chunk& ch = pool[id];
                for (std::uint32_t i = 0; i < ch.n; ++i)
                    for (std::uint32_t r = runs[ch.runs[i]].first; r != none; r = links[r]) visit(sources[r]);
            }
    }

    Chunk& chunk(const Place& at) { return pool[blocks[at.b].chunks[at.c]]; }
    const Chunk& chunk(const Place& at) const { return pool[blocks[at.b].chunks[at.c]]; }
    Place end() const { return Place{used, 0, 0}; }

    bool findLater(double v, Place& at) const;
    std::uint32_t equalRunInFront(const Place& at, double time) const;
    void joinOrInsert(Place& at, double time, const Source& source);
    void insert(Place& at, double time, std::uint32_t run);
    void splitChunk(Place& at);
    void splitBlock(Place& at);
    double latestOfChunks(const Block& bl) const;
    std::uint32_t newChunk();
    void newBlock(size_t b);

    size_t halfBlock = 8;
    size_t used = 0;
    size_t chunksUsed = 0;
    std::vector<Block> blocks;
    std::vector<Chunk> pool;
    std::vector<Source> sources;
    std::vector<std::uint32_t> links;  // the next source of the same run
    std::vector<Run> runs;
};

#endif
