#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <list>
#include <random>
#include <vector>

#include "querl/merge_scratch.h"
#include "querl/node_entry.h"

// The merge scratch against the list it stands for: std::list::merge on
// pick time, node list by node list, into the caller's list. The lists are
// not all in time order (a node's are in trial-origin-time order), many
// times are equal, and some are not numbers.

namespace {

// A source is told by what it points at: the caller's pick or the node entry.
struct Item {
    double time;
    int index;
    const void* source;
};

struct MergeCase {
    int seed;
    size_t chunksPerBlock;
    int lists;
    int longest;
    int distinctTimes;
    int indexes;  // picks share indexes among so many
};

void PrintTo(const MergeCase& c, std::ostream* os)
{
    *os << "seed " << c.seed << ", " << c.chunksPerBlock << " chunks a half block";
}

const void* pointee(const MergeScratch::Source& s)
{
    return s.given != nullptr ? static_cast<const void*>(s.given) : s.entry;
}

class MergeScratchOracle : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeScratchOracle, EqualsListMerge)
{
    const MergeCase& c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.seed));
    std::uniform_int_distribution<int> timeOf(0, c.distinctTimes);
    std::uniform_int_distribution<int> indexOf(0, c.indexes - 1);
    std::uniform_int_distribution<int> lengthOf(0, c.longest);
    std::uniform_int_distribution<int> percent(0, 99);
    auto randomTime = [&]() { return timeOf(rng) == 0 ? NAN : 0.5 * timeOf(rng); };

    for (int round = 0; round < 3; ++round) {
        MergeScratch scratch;
        for (int reuse = 0; reuse < 2; ++reuse) {
            scratch.reset(c.chunksPerBlock);
            std::list<Item> expected;
            std::deque<MyPick> given;
            std::deque<std::vector<NodeEntry>> nodes;

            const int givenCount = lengthOf(rng);
            for (int k = 0; k < givenCount; ++k) {
                given.emplace_back();
                given.back().pickTime = randomTime();
                given.back().index = indexOf(rng);
                const MyPick& p = given.back();
                scratch.append(p.pickTime, MergeScratch::Source{p.index, nullptr, &p});
                expected.push_back(Item{p.pickTime, p.index, &p});
                scratch.checkInvariants();
            }
            for (int l = 0; l < c.lists; ++l) {
                nodes.emplace_back();
                std::vector<NodeEntry>& entries = nodes.back();
                const int n = lengthOf(rng);
                for (int k = 0; k < n; ++k) {
                    MyPick p;
                    p.pickTime = randomTime();
                    p.index = indexOf(rng);
                    entries.push_back(NodeEntry{0.0, 0, SharedPick(p), 0});
                }
                // Some lists in time order, as most of a node's picks are.
                auto earlier = [](const NodeEntry& a, const NodeEntry& b) {
                    return a.pick->pickTime < b.pick->pickTime;
                };
                if (percent(rng) < 50) std::stable_sort(entries.begin(), entries.end(), earlier);
                std::vector<const NodeEntry*> picks;
                std::list<Item> mine;
                for (const NodeEntry& e : entries) {
                    picks.push_back(&e);
                    mine.push_back(Item{e.pick->pickTime, e.pick->index, &e});
                }
                scratch.merge(picks);
                expected.merge(mine, [](const Item& a, const Item& b) { return a.time < b.time; });
                scratch.checkInvariants();

                std::vector<const void*> want;
                for (const Item& item : expected) want.push_back(item.source);
                std::vector<const void*> got;
                for (const MergeScratch::Source& s : scratch.inListOrder()) got.push_back(pointee(s));
                ASSERT_EQ(want, got) << "round " << round << ", reuse " << reuse << ", list " << l;
            }

            // Of each index the first in list order, in index order.
            std::vector<Item> byIndex(expected.begin(), expected.end());
            std::stable_sort(byIndex.begin(), byIndex.end(), [](const Item& a, const Item& b) { return a.index < b.index; });
            byIndex.erase(std::unique(byIndex.begin(), byIndex.end(),
                                      [](const Item& a, const Item& b) { return a.index == b.index; }),
                          byIndex.end());
            std::vector<const void*> want;
            for (const Item& item : byIndex) want.push_back(item.source);
            std::vector<const void*> got;
            for (const MergeScratch::Source& s : scratch.firsts()) got.push_back(pointee(s));
            EXPECT_EQ(want, got) << "round " << round << ", reuse " << reuse;
        }
    }
}

// A node's picks that fall, later ones earlier, between two of the list's:
// each goes right behind the one before, so the run grows at one place
// through every split of a chunk and of a block, and a place that a split
// moves wrongly puts a pick out of turn.
TEST(MergeScratch, SplitsKeepThePlace)
{
    for (size_t chunksPerBlock : {1, 2}) {
        for (int listed = 1; listed <= 100; listed += 9) {
            std::vector<MyPick> given(static_cast<size_t>(listed));
            for (int k = 0; k < listed; ++k) given[static_cast<size_t>(k)].pickTime = k;
            for (int gap = 0; gap < listed; ++gap) {
                std::vector<NodeEntry> entries;
                for (int k = 0; k < 100; ++k) {
                    MyPick p;
                    p.pickTime = gap + 0.5 - 0.004 * k;
                    entries.push_back(NodeEntry{0.0, 0, SharedPick(p), 0});
                }
                MergeScratch scratch;
                scratch.reset(chunksPerBlock);
                std::vector<const void*> want;
                for (const MyPick& p : given) {
                    scratch.append(p.pickTime, MergeScratch::Source{p.index, nullptr, &p});
                    want.push_back(&p);
                }
                std::vector<const NodeEntry*> picks;
                for (const NodeEntry& e : entries) picks.push_back(&e);
                scratch.merge(picks);
                want.insert(want.begin() + gap + 1, picks.begin(), picks.end());

                std::vector<const void*> got;
                for (const MergeScratch::Source& s : scratch.inListOrder()) got.push_back(pointee(s));
                ASSERT_EQ(want, got) << listed << " listed, gap " << gap << ", " << chunksPerBlock
                                     << " chunks a half block";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeScratchOracle,
                         ::testing::Values(
                             // Blocks split every few chunks.
                             MergeCase{1, 1, 12, 120, 12, 40},
                             MergeCase{2, 2, 20, 200, 6, 300},
                             // Few times: long runs of equal ones.
                             MergeCase{3, 1, 30, 80, 2, 1000},
                             MergeCase{4, 8, 40, 300, 40, 50},
                             // Short lists, many of them.
                             MergeCase{5, 4, 200, 6, 20, 10},
                             // Indexes far apart: the firsts are sorted out, not tabled.
                             MergeCase{6, 2, 10, 150, 10, 200000}));

} // namespace
