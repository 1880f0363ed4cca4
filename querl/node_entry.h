#ifndef QUERL_NODE_ENTRY_H
#define QUERL_NODE_ENTRY_H

#include <cstdint>
#include <vector>

#include "querl/mypick.h"
#include "querl/shared_pick.h"

// A pick that a grid node holds, with the trial origin time it implies at
// that node.
struct NodeEntry {
    double originTime;
    std::uint64_t seq;
    SharedPick pick;
    std::uint32_t clusterSize;  // of the cluster this entry starts

    // The pick as the node hands it out: carrying the node's trial origin time.
    MyPick trialPick() const
    {
        MyPick p = *pick;
        p.originTime = originTime;
        return p;
    }
};

// A node's entries. A copy takes a share of every pick for itself, so that a
// node copied member by member holds its picks as the original does.
class NodeEntries : public std::vector<NodeEntry> {
public:
    NodeEntries() = default;
    NodeEntries(const NodeEntries& other);
    NodeEntries(NodeEntries&&) noexcept = default;
    NodeEntries& operator=(const NodeEntries& other);
    NodeEntries& operator=(NodeEntries&&) noexcept = default;
    ~NodeEntries() = default;
};

#endif
