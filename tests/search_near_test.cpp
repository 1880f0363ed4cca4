#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "querl/search_near.h"

// Both searches must land where std::partition_point does, for every length
// and every place of the point, including the empty range and both ends.
TEST(SearchNear, EqualsPartitionPoint)
{
    for (int n = 0; n <= 70; ++n) {
        for (int point = 0; point <= n; ++point) {
            std::vector<int> values(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) values[static_cast<size_t>(i)] = i < point ? 0 : 1;
            auto below = [](int v) { return v == 0; };
            auto expected = std::partition_point(values.begin(), values.end(), below);
            EXPECT_EQ(partitionPointNearEnd(values.begin(), values.end(), below), expected) << n << " " << point;
            EXPECT_EQ(partitionPointNearStart(values.begin(), values.end(), below), expected) << n << " " << point;
        }
    }
}
