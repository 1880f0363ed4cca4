#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestrum/fixed_text.h"

namespace {

std::string viaPrintf(const char* format, double v)
{
    char text[512];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string fixed6(double v)
{
    std::string out = "prefix ";
    appendFixed6(out, v);
    return out.substr(7);
}

// The values the fast path must get right or hand over: exact ties that
// printf breaks to even (k/128 has a half in the seventh decimal), values a
// hair from a tie, signed zeros, tiny values that round to zero, the range
// limit and whatever is not a number.
TEST(FixedText, EqualsPrintfOnHardValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 1.0 / 128, 3.0 / 128, 5.0 / 128, 0.0000005,
                                  0.0000015, 0.0000025, -0.0000005, 1e-7, -1e-7, 4e-7, 6e-7, 999999.9999995,
                                  999999.999999, 1e6, -1e6, 1e6 - 1e-9, 123456.7890125, 1622505900.123,
                                  DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, inf, -inf, std::nan(""), -std::nan(""),
                                  9999.0, 0.1, 0.2, 0.3, 2.675, 1.0000005, 1.0000015};
    for (int k = -3000; k <= 3000; ++k) values.push_back(k / 128.0);
    for (int k = 0; k < 2000; ++k) values.push_back(std::nextafter(k / 64.0 + 1.0 / 128, 0.0));
    for (int k = 0; k < 2000; ++k) values.push_back(std::nextafter(k / 64.0 + 1.0 / 128, 1e9));
    for (double v : values) EXPECT_EQ(fixed6(v), viaPrintf("%f", v)) << "value " << viaPrintf("%.17g", v);
}

TEST(FixedText, EqualsPrintfOnRandomValuesOfEveryScale)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 25);
    for (int n = 0; n < 300000; ++n) {
        double v = std::ldexp(mantissa(random), exponent(random));
        if (n % 3 == 0) v = std::round(v * 1e7) / 1e7;  // decimals close to the rounding point
        ASSERT_EQ(fixed6(v), viaPrintf("%f", v)) << "value " << viaPrintf("%.17g", v);
    }
}

TEST(FixedText, ZeroPaddedEqualsPrintf)
{
    for (int width : {1, 2, 3})
        for (int v : {0, 1, 9, 10, 99, 100, 12345, -1, -10, -123, 2147483647, -2147483647 - 1}) {
            char text[64];
            std::snprintf(text, sizeof text, "%0*d", width, v);
            std::string out;
            appendZeroPadded(out, v, width);
            EXPECT_EQ(out, text) << "width " << width << " value " << v;
        }
}

}  // namespace
