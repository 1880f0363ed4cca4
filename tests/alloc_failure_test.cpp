/*
 * Checks that AllocFailure(1) lets one new through and throws at the second, that new works again
 * once it has fired, and that a countdown never reached reports nothing fired.
 */
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "alloc_failure.h"

TEST(AllocFailure, ThrowsAtTheChosenAllocationOnly)
{
    std::unique_ptr<int> first, second;
    {
        AllocFailure fail(1);
        first.reset(new int(1));
        EXPECT_THROW(second.reset(new int(2)), std::bad_alloc);
        EXPECT_TRUE(fail.fired());
        second.reset(new int(3));
    }
    EXPECT_EQ(*second, 3);
    AllocFailure none(1000);
    std::unique_ptr<int> third(new (std::nothrow) int(4));
    EXPECT_NE(third, nullptr);
    EXPECT_FALSE(none.fired());
}
