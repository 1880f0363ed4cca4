#include "querl/node_entry.h"

#include <algorithm>
#include <iterator>

NodeEntries::NodeEntries(const NodeEntries& other) : std::vector<NodeEntry>()
{
    reserve(other.size());
    std::transform(other.begin(), other.end(), std::back_inserter(*this), [](const NodeEntry& e) {
        return NodeEntry{e.originTime, e.seq, e.pick.share(), e.clusterSize};
    });
}

// Built aside first, so that a copy that throws leaves these entries whole.
NodeEntries& NodeEntries::operator=(const NodeEntries& other)
{
    NodeEntries copy(other);
    swap(copy);
    return *this;
}
