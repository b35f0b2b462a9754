// Id-keyed definition map: bucket hash, shadowing and ownership (host only).
#include "HCEModelMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(HCEModelMapTest, BucketIndex_WorkedIds)
{
    const struct {
        int32_t id;
        int32_t bucket;
    } cases[] = {
        {16, 0},        {17, 1},   {-1, 0},         {0x3100003, 7}, {0, 0}, {64, 1},  // 64 ^ (64 >> 6) = 65
        {INT32_MIN, 0}, {-64, 15}, {0x7FFFFFFF, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HCEModelMapBucketIndex(c.id, 16), c.bucket) << c.id;
    }
    // Never negative, whatever the sign of the id.
    for (int32_t id = -5000; id < 5000; id += 7) {
        const int32_t b = HCEModelMapBucketIndex(id * 40503, 16);
        EXPECT_GE(b, 0);
        EXPECT_LT(b, 16);
    }
}

// A model that records its own deletion.
struct Logged {
    Logged(int32_t tag, std::vector<int32_t>* log) : tag(tag), log(log) {}
    ~Logged() { log->push_back(tag); }
    int32_t tag;
    std::vector<int32_t>* log;  // Borrowed; outlives the model.
};

TEST(HCEModelMapTest, SecondInsertShadowsFirstUntilClear)
{
    std::vector<int32_t> deleted;
    HCEModelMap<Logged> map;
    map.Init(16);
    map.Insert(7, std::make_unique<Logged>(1, &deleted));
    map.Insert(23, std::make_unique<Logged>(2, &deleted));  // same bucket as 7
    map.Insert(7, std::make_unique<Logged>(3, &deleted));
    ASSERT_NE(map.Find(7), nullptr);
    EXPECT_EQ(map.Find(7)->tag, 3);
    EXPECT_EQ(map.Find(23)->tag, 2);
    EXPECT_EQ(map.Find(39), nullptr);
    EXPECT_TRUE(deleted.empty());  // the shadowed model is still held

    map.Clear();
    EXPECT_EQ(deleted, (std::vector<int32_t>{3, 2, 1}));  // last pair first
    EXPECT_EQ(map.Find(7), nullptr);
    EXPECT_EQ(map.BucketCount(), 16);  // buckets stay
    map.Insert(7, std::make_unique<Logged>(4, &deleted));
    EXPECT_EQ(map.Find(7)->tag, 4);
}

TEST(HCEModelMapTest, Clear_WalksBucketsFromLast)
{
    std::vector<int32_t> deleted;
    {
        HCEModelMap<Logged> map;
        map.Init(16);
        for (int32_t id : {0, 1, 15, 16, 2})
            map.Insert(id, std::make_unique<Logged>(id, &deleted));
    }  // destruction clears
    EXPECT_EQ(deleted, (std::vector<int32_t>{15, 2, 1, 16, 0}));
}

TEST(HCEModelMapTest, WithoutBuckets_FindsNothingAndLeaksNothing)
{
    std::vector<int32_t> deleted;
    HCEModelMap<Logged> map;
    map.Insert(1, std::make_unique<Logged>(1, &deleted));
    EXPECT_EQ(map.Find(1), nullptr);
    EXPECT_EQ(deleted, std::vector<int32_t>{1});
}

}  // namespace
