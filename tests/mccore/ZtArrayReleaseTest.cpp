// ZtArray<T> in the release configuration (host only): the checks and the
// throws stay, the reports go.

// This file alone is compiled as the release configuration would be. Its
// element type is its own, so no other file instantiates the same members.
#undef _DEBUG
#ifndef NDEBUG
#define NDEBUG
#endif

#include <gtest/gtest.h>

#include "ReportCapture.h"
#include "ztarray.h"

namespace {

struct ReleaseItem {
    int value;
};

class ZtArrayReleaseTest : public ReportCapture {};

}  // namespace

TEST_F(ZtArrayReleaseTest, OutOfBounds_ThrowsWithoutReport)
{
    ZtArray<ReleaseItem> a;
    a.Append(ReleaseItem{1});
    try {
        (void)a.ElementAt(1);
        ADD_FAILURE() << "no throw";
    } catch (int e) {
        EXPECT_EQ(e, -1);
    }
    EXPECT_TRUE(Reports().empty());
}
