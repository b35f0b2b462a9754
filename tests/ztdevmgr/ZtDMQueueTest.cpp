// ZtDMQueueTest.cpp (host only): the device manager's fixed-capacity ring:
// one slot always unused, first in first out across the wrap, and the
// search of PushUnique.
#include <gtest/gtest.h>

#include <ztdmqueue.h>

#include <deque>

namespace {

struct Entry {
    uint32_t key;
    uint32_t value;
    bool operator==(const Entry& other) const { return key == other.key && value == other.value; }
};

bool SameKey(const Entry& queued, const Entry& entry)
{
    return queued.key == entry.key;
}

std::vector<Entry> Drain(ZtDMQueue<Entry>& queue)
{
    std::vector<Entry> out;
    Entry entry;
    while (queue.Pop(&entry))
        out.push_back(entry);
    return out;
}

class ZtDMQueueCapacity : public ::testing::TestWithParam<uint32_t> {};

// Fills and drains the ring in uneven steps, so its head and tail cross
// the end of the ring many times at different places, against a model.
TEST_P(ZtDMQueueCapacity, HoldsCapacityLessOne_FirstInFirstOutAcrossTheWrap)
{
    const uint32_t capacity = GetParam();
    ZtDMQueue<Entry> queue(capacity);
    std::deque<Entry> model;
    uint32_t next = 0;
    Entry out = {};
    EXPECT_FALSE(queue.Pop(&out));
    // Small rings wrap every round; the largest wraps every few rounds.
    const uint32_t rounds = capacity < 16 ? 3 * capacity + 5 : 40;
    for (uint32_t round = 0; round < rounds; ++round) {
        // Push until full: the ring holds capacity - 1 entries.
        while (model.size() < capacity - 1) {
            const Entry entry = {next, next * 3};
            ++next;
            ASSERT_TRUE(queue.Push(entry)) << "round " << round;
            model.push_back(entry);
        }
        const Entry extra = {0xFFFFu, 0};
        EXPECT_FALSE(queue.Push(extra)) << "round " << round;
        // Take out a varying share, at least one.
        const size_t take = 1 + (round * 7) % model.size();
        for (size_t i = 0; i < take; ++i) {
            ASSERT_TRUE(queue.Pop(&out));
            EXPECT_EQ(model.front(), out) << "round " << round;
            model.pop_front();
        }
    }
    const std::vector<Entry> rest = Drain(queue);
    EXPECT_EQ(std::vector<Entry>(model.begin(), model.end()), rest);
    EXPECT_FALSE(queue.Pop(&out));
}

INSTANTIATE_TEST_SUITE_P(Capacities, ZtDMQueueCapacity, ::testing::Values(2u, 3u, 7u, 1024u));

struct PushUniqueCase {
    const char* name;
    bool useCompare;
    bool replace;
    Entry entry;
    bool expectResult;
    std::vector<Entry> expectQueued;
};

// The ring holds {1,10} {2,20} {3,30} (capacity 4: full) or, for the
// cases marked with room, only the first two.
class ZtDMQueuePushUnique : public ::testing::TestWithParam<PushUniqueCase> {};

TEST_P(ZtDMQueuePushUnique, MatchesOldestFirst_ReplacesOnRequest_ElsePushes)
{
    const PushUniqueCase& c = GetParam();
    const bool full = std::string(c.name).find("Full") != std::string::npos;
    ZtDMQueue<Entry> queue(4);
    ASSERT_TRUE(queue.Push({1, 10}));
    ASSERT_TRUE(queue.Push({2, 20}));
    if (full) {
        ASSERT_TRUE(queue.Push({3, 30}));
    }
    EXPECT_EQ(c.expectResult, queue.PushUnique(c.entry, c.useCompare ? &SameKey : nullptr, c.replace));
    EXPECT_EQ(c.expectQueued, Drain(queue));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZtDMQueuePushUnique,
    ::testing::Values(PushUniqueCase{"EqualEntryQueuedOnce", false, false, {2, 20}, true, {{1, 10}, {2, 20}}},
                      PushUniqueCase{"EqualEntryReplacedByItself", false, true, {2, 20}, true, {{1, 10}, {2, 20}}},
                      PushUniqueCase{"DifferentEntryPushed", false, true, {2, 21}, true, {{1, 10}, {2, 20}, {2, 21}}},
                      PushUniqueCase{"SameKeyKept", true, false, {2, 99}, true, {{1, 10}, {2, 20}}},
                      PushUniqueCase{"SameKeyReplaced", true, true, {2, 99}, true, {{1, 10}, {2, 99}}},
                      PushUniqueCase{"NewKeyPushed", true, true, {5, 50}, true, {{1, 10}, {2, 20}, {5, 50}}},
                      PushUniqueCase{"FullNewKeyRefused", true, true, {5, 50}, false, {{1, 10}, {2, 20}, {3, 30}}},
                      PushUniqueCase{"FullLastKeyReplaced", true, true, {3, 33}, true, {{1, 10}, {2, 20}, {3, 33}}}),
    [](const ::testing::TestParamInfo<PushUniqueCase>& info) { return std::string(info.param.name); });

}  // namespace
