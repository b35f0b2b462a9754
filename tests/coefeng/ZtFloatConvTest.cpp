// Float-to-integer conversions: truncation and the defined answers for NaN,
// infinities and values out of range (host only).
#include "ZtFloatConv.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ZtFloatConvTest, TruncToInt32)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        int32_t want;
    } cases[] = {
        {1.99, 1},
        {-1.99, -1},
        {0.5, 0},
        {-0.5, 0},
        {390.625, 390},
        {2147483646.9, 2147483646},
        {2147483647.0, INT32_MAX},
        {3e9, INT32_MAX},
        {inf, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},
        {-3e9, INT32_MIN},
        {-inf, INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        // Streaming c.x names the failing input in the message.
        EXPECT_EQ(ztconv::TruncToInt32(c.x), c.want) << c.x;
    }
    // A float argument is accepted too: 127.5f truncates to 127 and a float NaN also gives 0.
    EXPECT_EQ(ztconv::TruncToInt32(127.5f), 127);
    EXPECT_EQ(ztconv::TruncToInt32(std::numeric_limits<float>::quiet_NaN()), 0);
}

// Unsigned cases: a negative input such as -1.99 gives 0, 4294967294.5 truncates to 4294967294,
// 5e9 and +inf saturate to UINT32_MAX, and NaN gives 0.
TEST(ZtFloatConvTest, TruncToUInt32)
{
    const struct {
        double x;
        uint32_t want;
    } cases[] = {
        {1.99, 1},
        {-1.99, 0},
        {4294967294.5, 4294967294u},
        {5e9, UINT32_MAX},
        {std::numeric_limits<double>::infinity(), UINT32_MAX},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ztconv::TruncToUInt32(c.x), c.want) << c.x;
    }
}

}  // namespace
