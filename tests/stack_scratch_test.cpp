#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "querl/merge_scratch.h"
#include "querl/mypick.h"
#include "querl/position.h"
#include "querl/stack.h"

namespace {

// An explicit instantiation may name private members, so the test reaches
// the grid's merge scratch and its count of chunks in use to break them,
// with no hook in either class.
template <class Tag, typename Tag::Type member>
struct Reach {
    friend typename Tag::Type reached(Tag) { return member; }
};

struct TheScratch {
    using Type = std::unique_ptr<MergeScratch> Stack::*;
    friend Type reached(TheScratch);
};
template struct Reach<TheScratch, &Stack::scratch>;

struct ChunksUsed {
    using Type = size_t MergeScratch::*;
    friend Type reached(ChunksUsed);
};
template struct Reach<ChunksUsed, &MergeScratch::chunksUsed>;

float ttFromReceiverX(const Position&, const Position& receiver, float& angle)
{
    angle = 0.0f;
    return receiver.x;
}

MyPick pickAt(const std::string& code, double time, int index)
{
    MyPick p;
    p.stationCode = code;
    p.pickTime = time;
    p.phaseHint = "P";
    p.index = index;
    return p;
}

}

// The whole-grid check takes in the scratch that tidying merged the nodes'
// picks in: one that holds a chunk beyond those it counts in use aborts it.
TEST(StackDeathTest, CatchesABrokenMergeScratch)
{
#ifndef QUERL_CHECKS
    GTEST_SKIP() << "the grid check is compiled only when QUERL_CHECKS is defined";
#endif
    Stack stack;
    std::map<std::string, int> stationMap = {{"A", 0}, {"B", 1}};
    ASSERT_TRUE(stack.create(40.0f, 0.0f, ttFromReceiverX, {Position(0.0f, 0, 0), Position(10.0f, 0, 0)}, std::cerr));
    ASSERT_TRUE(stack.addPick(stationMap, pickAt("A", 100.0, 0)));
    ASSERT_TRUE(stack.addPick(stationMap, pickAt("B", 110.0, 1)));
    std::list<MyPick> tidied;
    ASSERT_TRUE(stack.tidyPicks(tidied));
    stack.checkInvariants();

    MergeScratch& scratch = *(stack.*reached(TheScratch()));
    EXPECT_DEATH(
        {
            --(scratch.*reached(ChunksUsed()));
            stack.checkInvariants();
        },
        "merge_scratch\\.cpp:[0-9]+: invariant broken: id < chunksUsed");
}
