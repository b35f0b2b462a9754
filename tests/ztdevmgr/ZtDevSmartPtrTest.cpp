// ZtDevSmartPtrTest.cpp (host only): the shared counter of ZtDevSmartPtr:
// the last owning holder deletes, a non-owning one never does, and
// assignment over a shared or the same holder keeps the object alive.
#include <gtest/gtest.h>

#include <ztdevsmartptr.h>

namespace {

struct Counted {
    explicit Counted(int* deleted) : fDeleted(deleted) {}
    virtual ~Counted() { ++*fDeleted; }
    int* fDeleted;
};

TEST(ZtDevSmartPtr, LastOwningHolderDeletes)
{
    int deleted = 0;
    ZtDevSmartPtr<Counted> a(new Counted(&deleted), true);
    {
        ZtDevSmartPtr<Counted> b;
        b = a;
        ZtDevSmartPtr<Counted> c(b);
        EXPECT_EQ(3, a.GetHolderCount());
        EXPECT_TRUE(a == c);
    }
    EXPECT_EQ(0, deleted);
    EXPECT_EQ(1, a.GetHolderCount());
    a = a;  // Self-assignment keeps it.
    ZtDevSmartPtr<Counted> copy(a);
    copy = a;  // Same counter: nothing changes.
    EXPECT_EQ(0, deleted);
    a = ZtDevSmartPtr<Counted>();
    EXPECT_EQ(0, deleted);
    copy = ZtDevSmartPtr<Counted>();
    EXPECT_EQ(1, deleted);
    EXPECT_FALSE(copy);
}

TEST(ZtDevSmartPtr, NonOwningNeverDeletes)
{
    int deleted = 0;
    Counted object(&deleted);
    {
        ZtDevSmartPtr<Counted> a(&object, false);
        ZtDevSmartPtr<Counted> b(a);
    }
    EXPECT_EQ(0, deleted);
}

}  // namespace
