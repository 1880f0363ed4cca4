#ifndef QUERL_FIRST_BY_INDEX_H
#define QUERL_FIRST_BY_INDEX_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

// Whether a table over a span of pick indexes is worth its memory for this
// many indexes, rather than sorting or searching them.
inline bool indexTableFits(long long span, std::size_t count)
{
    return span <= 4 * static_cast<long long>(count) + 4096;
}

// Of each index the first copy in the given order, in index order: what a
// stable sort by index that keeps the first of each run gives.
template <class T>
std::vector<T> firstOfEachIndex(const std::vector<std::pair<int, T>>& inOrder)
{
    std::vector<T> firsts;
    if (inOrder.empty()) return firsts;
    auto bounds = std::minmax_element(inOrder.begin(), inOrder.end(),
                                      [](const std::pair<int, T>& a, const std::pair<int, T>& b) {
                                          return a.first < b.first;
                                      });
    long long lo = bounds.first->first;
    long long span = static_cast<long long>(bounds.second->first) - lo + 1;
    if (indexTableFits(span, inOrder.size())) {
        const std::size_t none = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> first(static_cast<std::size_t>(span), none);
        for (std::size_t i = 0; i < inOrder.size(); ++i) {
            std::size_t& slot = first[static_cast<std::size_t>(inOrder[i].first - lo)];
            if (slot == none) slot = i;
        }
        for (std::size_t i : first)
            if (i != none) firsts.push_back(inOrder[i].second);
        return firsts;
    }
    std::vector<std::size_t> order(inOrder.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&inOrder](std::size_t a, std::size_t b) { return inOrder[a].first < inOrder[b].first; });
    for (std::size_t i = 0; i < order.size(); ++i)
        if (i == 0 || inOrder[order[i]].first != inOrder[order[i - 1]].first)
            firsts.push_back(inOrder[order[i]].second);
    return firsts;
}

#endif
