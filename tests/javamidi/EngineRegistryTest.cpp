// Engine registry lifetime rules (host only; the registry is linked into
// this program, the same copy its natives use).
#include <gtest/gtest.h>

#include "EngineRegistry.h"
#include "Tessamir.h"

namespace {

TEST(EngineRegistry, EngineOutlivesDestroyWhileACallIsInside)
{
    const int id = CreateEngineInstance();
    ASSERT_NE(id, 0);
    {
        EngineRef inside(id);
        ASSERT_TRUE(inside);
        Tessamir* engine = inside.get();
        EXPECT_TRUE(DestroyEngineInstance(id));
        EXPECT_FALSE(EngineRef(id));      // unregistered at once
        EXPECT_EQ(inside.get(), engine);  // still usable by the call inside it
        EXPECT_FALSE(DestroyEngineInstance(id));
    }  // the last user deletes it (ASan reports a leak or double delete otherwise)
}

TEST(EngineRegistry, DeleteAllLeavesNothingRegistered)
{
    const int a = CreateEngineInstance();
    const int b = CreateEngineInstance();
    EngineRef held(b);
    DeleteAllEngineInstances();
    EXPECT_EQ(GetEngineInstanceCount(), 0u);
    EXPECT_FALSE(EngineRef(a));
    EXPECT_FALSE(EngineRef(b));
    EXPECT_TRUE(held);
}

}  // namespace
