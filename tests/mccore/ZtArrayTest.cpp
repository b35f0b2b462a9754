// ZtArray<T>: slot bookkeeping (growth, front-gap reuse, removal), checked
// access, assignment and the aliasing cases of Append (host only).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ReportCapture.h"
#include "ztarray.h"
#include "ztstringex.h"

namespace {

// Reads the fields that the bookkeeping rules are about.
template <class T>
class ArrayProbe : public ZtArray<T> {
public:
    using ZtArray<T>::ZtArray;
    using ZtArray<T>::operator=;

    // Each accessor returns a field of the base as it stands, so a test can check where the live
    // window [First, End) sits inside a block of Capacity slots, and how far GrowStep makes the
    // block grow.
    ZtUINT32 GrowStep() const { return this->growStep; }
    ZtUINT32 Capacity() const { return this->capacity; }
    ZtUINT32 First() const { return this->first; }
    ZtUINT32 End() const { return this->end; }
    const T* Slots() const { return this->buffer; }

    // The state a failed copy assignment leaves: no block at all.
    void DropBuffer()
    {
        // Clear runs first so that the live elements are destroyed while the block still exists.
        // Setting buffer to null afterwards leaves the array with no block and a count of zero,
        // which is the starting state of the NullBuffer test.
        this->Clear();
        free(static_cast<void*>(this->buffer));
        this->buffer = nullptr;
    }
};

// Counts live instances, so leaks and double destruction show.
struct Tracked {
    // Each constructor, including the copy constructor, adds one and the destructor takes one
    // away. A count above zero after a scope ends shows a leak, and a count below zero shows an
    // element destroyed twice.
    static int live;
    int value;
    Tracked(int v) : value(v) { ++live; }
    Tracked(const Tracked& other) : value(other.value) { ++live; }
    ~Tracked() { --live; }
    bool operator==(const Tracked& other) const { return value == other.value; }
};
int Tracked::live = 0;

// Reads each element through ElementAt, so an index counts from the first live element and goes
// through the bounds check. SlotContents reads the raw slots of the block for comparison.
template <class T>
std::string Contents(const ArrayProbe<T>& a)
{
    std::string s;
    for (ZtUINT32 i = 0; i < a.GetCount(); ++i) {
        s += char(a.ElementAt(i));
    }
    return s;
}

// The live slots read directly from the block, to pin where elements sit.
std::string SlotContents(const ArrayProbe<char>& a)
{
    // For a window [1, 4), this builds the string from slots 1, 2 and 3 of the block.
    return std::string(a.Slots() + a.First(), a.Slots() + a.End());
}

class ZtArrayTest : public ReportCapture {};

}  // namespace

TEST_F(ZtArrayTest, Construct_ZeroArgumentsCountAsOne)
{
    struct Case {
        ZtUINT32 step, initial, wantStep, wantCapacity;
    };
    // {3, 0, 3, 1} keeps a nonzero step while a zero initial size still yields one slot, and {0,
    // 5, 1, 5} does the reverse.
    const Case cases[] = {
        {0, 0, 1, 1},
        {8, 8, 8, 8},
        {3, 0, 3, 1},
        {0, 5, 1, 5},
    };
    for (const Case& c : cases) {
        ArrayProbe<int> a(c.step, c.initial);
        EXPECT_EQ(a.GrowStep(), c.wantStep) << c.step << "," << c.initial;
        EXPECT_EQ(a.Capacity(), c.wantCapacity) << c.step << "," << c.initial;
        EXPECT_EQ(a.First(), 0u);
        EXPECT_EQ(a.End(), 0u);
        EXPECT_EQ(a.GetCount(), 0u);
    }
}

// Each case appends and removes on a fresh array, then checks the window
// and the element order. 'A' appends the next letter (a, b, c...), 'R'
// removes an index.
TEST_F(ZtArrayTest, AppendAndRemove_FollowSlotRules)
{
    struct Op {
        char kind;
        ZtUINT32 arg;
    };
    struct Case {
        const char* name;
        ZtUINT32 step, initial;
        std::vector<Op> ops;
        ZtUINT32 capacity, first, end;
        const char* contents;
    };
    // In the linear case, step 2 and initial 2 with seven appends grow the block 2 → 4 → 6 → 8,
    // one step at a time, leaving end at 7. In the tie case, removing index 2 of five leaves two
    // elements ahead of it and two behind it, so the front pair moves back one slot and first
    // becomes 1.
    const Case cases[] = {
        {"grows by step when full", 8, 8, {{'A', 9}}, 16, 0, 9, "abcdefghi"},
        {"grows linearly, not geometrically", 2, 2, {{'A', 7}}, 8, 0, 7, "abcdefg"},
        {"full with front gap shifts, keeps capacity", 4, 4, {{'A', 4}, {'R', 0}, {'A', 1}}, 4, 0, 4, "bcde"},
        {"front gap reclaimed one slot per append", 4, 4, {{'A', 4}, {'R', 0}, {'R', 0}, {'A', 1}}, 4, 1, 4, "cde"},
        {"grows only once first is back at 0", 4, 4, {{'A', 4}, {'R', 0}, {'R', 0}, {'A', 3}}, 8, 0, 5, "cdefg"},
        {"remove last lowers end", 8, 8, {{'A', 5}, {'R', 4}}, 8, 0, 4, "abcd"},
        {"remove first raises first", 8, 8, {{'A', 5}, {'R', 0}}, 8, 1, 5, "bcde"},
        {"tie moves the front side", 8, 8, {{'A', 5}, {'R', 2}}, 8, 1, 5, "abde"},
        {"fewer behind moves the back side", 8, 8, {{'A', 5}, {'R', 3}}, 8, 0, 4, "abce"},
        {"fewer ahead moves the front side", 8, 8, {{'A', 5}, {'R', 1}}, 8, 1, 5, "acde"},
        {"index equal to count removes nothing", 8, 8, {{'A', 3}, {'R', 3}}, 8, 0, 3, "abc"},
        {"removal inside a shifted window", 4, 4, {{'A', 4}, {'R', 0}, {'R', 1}}, 4, 2, 4, "bd"},
    };
    // In the shifted-window case, four appends fill slots 0–3 and R 0 gives first 1. R 1 then
    // removes 'c', which has one element ahead of it and one behind it. That tie moves 'b' into
    // slot 2, so the window becomes [2, 4) holding "bd".
    for (const Case& c : cases) {
        ArrayProbe<char> a(c.step, c.initial);
        char next = 'a';
        for (const Op& op : c.ops) {
            if (op.kind == 'A') {
                for (ZtUINT32 i = 0; i < op.arg; ++i) {
                    // In the front-gap cases, an append on a full block whose first is 2 shifts
                    // the window down one slot (first 1, end 3) and then stores the new element at
                    // slot 3, so end becomes 4. Growth happens only when an append finds the block
                    // full with first already 0.
                    a.Append(next++);
                }
            } else {
                const ZtUINT32 before = a.GetCount();
                // RemoveAt reports success only for an index below the count. Removing index 3
                // from three elements must return false and leave the window unchanged.
                EXPECT_EQ(a.RemoveAt(op.arg), op.arg < before) << c.name;
            }
        }
        EXPECT_EQ(a.Capacity(), c.capacity) << c.name;
        EXPECT_EQ(a.First(), c.first) << c.name;
        EXPECT_EQ(a.End(), c.end) << c.name;
        EXPECT_EQ(Contents(a), c.contents) << c.name;
        // Matching the raw slots proves the elements are contiguous inside [first, end) of the
        // block, and not merely reachable by index.
        EXPECT_EQ(SlotContents(a), c.contents) << c.name;
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ZtArrayTest, RemoveAt_DestroysExactlyTheRemovedElement)
{
    {
        ZtArray<Tracked> a;
        for (int i = 0; i < 5; ++i) {
            a.Append(Tracked(i));
        }
        ASSERT_EQ(Tracked::live, 5);
        // Starting from values 0–4, these removals take out the values 2, 3, 0 and 4 in that
        // order, so only the value 1 is left.
        const ZtUINT32 removals[] = {2, 2, 0, 1};  // middle, middle, first, last
        const int liveAfter[] = {4, 3, 2, 1};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(a.RemoveAt(removals[i]));
            EXPECT_EQ(Tracked::live, liveAfter[i]);
        }
        EXPECT_EQ(a.ElementAt(0).value, 1);
        // Index 1 now equals the count of 1, so nothing is removed and nothing is destroyed.
        EXPECT_FALSE(a.RemoveAt(1));
        EXPECT_EQ(Tracked::live, 1);
    }
    EXPECT_EQ(Tracked::live, 0);  // The destructor destroyed the rest.
}

TEST_F(ZtArrayTest, Clear_DestroysElementsKeepsBlock)
{
    // With step 2 and initial 2, five appends grow the block 2 → 4 → 6. Removing index 0 then
    // leaves first at 1.
    ArrayProbe<Tracked> a(2, 2);
    for (int i = 0; i < 5; ++i) {
        a.Append(Tracked(i));
    }
    ASSERT_TRUE(a.RemoveAt(0));  // Leaves a front gap.
    const ZtUINT32 capacity = a.Capacity();
    a.Clear();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.Capacity(), capacity);
    // After Clear the window starts again at slot 0, even though the gap was at slot 1 before the
    // clear.
    a.Append(Tracked(42));
    EXPECT_EQ(a.First(), 0u);
    EXPECT_EQ(a.End(), 1u);
    EXPECT_EQ(a.Slots()[0].value, 42);
}

TEST_F(ZtArrayTest, ElementAt_BadIndexReportsAndThrowsMinusOne)
{
    ArrayProbe<int> a(4, 4);
    for (int i = 0; i < 4; ++i) {
        a.Append(i);
    }
    ASSERT_TRUE(a.RemoveAt(0));  // first = 1: a huge index must not wrap into range.
    // Index 3 equals the count. For 0xFFFFFFFF, adding first (1) in 32 bits gives 0, which would
    // fall inside the window if the sum were checked instead of the index.
    const ZtUINT32 badIndexes[] = {3, 4, 0xFFFFFFFFu};
    for (ZtUINT32 i : badIndexes) {
        // Clears the captured reports so that each bad index must produce exactly one report of
        // its own.
        Forget();
        try {
            (void)a[i];
            ADD_FAILURE() << "no throw for index " << i;
        } catch (int e) {
            EXPECT_EQ(e, -1);
        }
        EXPECT_EQ(CountReports("ZtArray out of bounds."), 1u) << i;
    }
    EXPECT_THROW((void)a.GetAt(3), int);
    // Element 0 (the value 0) was removed, so index 2 now holds the value 3.
    EXPECT_EQ(a.GetAt(2), 3);
}

TEST_F(ZtArrayTest, GrowFailure_ReportsThrowsAndLeavesArrayAsItWas)
{
    // capacity + growStep overflows 32 bits: the block cannot grow.
    ArrayProbe<int> a(0xFFFFFFFFu, 1);
    // The first append fits the single slot. The second append needs capacity 1 + 0xFFFFFFFF,
    // which is 0 in 32 bits.
    a.Append(7);
    try {
        a.Append(8);
        ADD_FAILURE() << "no throw";
    } catch (int e) {
        EXPECT_EQ(e, -1);
    }
    EXPECT_EQ(CountReports("ZtArray memory realloc."), 1u);
    // A failed growth leaves the capacity, the count and the stored value as they were before the
    // call.
    EXPECT_EQ(a.Capacity(), 1u);
    EXPECT_EQ(a.GetCount(), 1u);
    EXPECT_EQ(a[0], 7);
}

TEST_F(ZtArrayTest, NullBuffer_AccessThrowsOthersDoNothing)
{
    ArrayProbe<int> a;
    a.Append(1);
    a.DropBuffer();
    // Element access on an array with no block is the only call here that reports and throws.
    // Append, RemoveAt, Find and Clear after it produce no report and leave the count at 0.
    EXPECT_THROW((void)a.ElementAt(0), int);
    EXPECT_EQ(CountReports("ZtArray null buffer."), 1u);
    Forget();
    a.Append(2);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_FALSE(a.RemoveAt(0));
    EXPECT_EQ(a.Find(2), -1);
    a.Clear();
    EXPECT_TRUE(Reports().empty());
}

TEST_F(ZtArrayTest, Find_IndexCountsFromFirstLiveElement)
{
    ZtArray<ZtStringEx> a;
    const char* names[] = {"in", "out", "thru", "out"};
    for (const char* n : names) {
        a.Append(ZtStringEx(n));
    }
    // Removing "in" moves first to 1. The two "out" entries are now at indexes 0 and 2, and Find
    // returns the earlier one.
    ASSERT_TRUE(a.RemoveAt(0));
    EXPECT_EQ(a.Find(ZtStringEx("out")), 0);
    EXPECT_EQ(a.Find(ZtStringEx("thru")), 1);
    EXPECT_EQ(a.Find(ZtStringEx("in")), -1);
    // The match is case-sensitive: "OUT" is not found.
    EXPECT_EQ(a.Find(ZtStringEx("OUT")), -1);
}

TEST_F(ZtArrayTest, CopyAssignment_CopiesStepCapacityAndSlots)
{
    // With step 3 and initial 4, the fifth append grows the block from 4 to 7 slots. Two removals
    // from the front then leave the window [2, 5).
    ArrayProbe<ZtStringEx> source(3, 4);
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (const char* n : names) {
        source.Append(ZtStringEx(n));
    }
    ASSERT_TRUE(source.RemoveAt(0));
    ASSERT_TRUE(source.RemoveAt(0));  // Window [2, 5) of 7 slots.

    ArrayProbe<ZtStringEx> target(8, 8);
    target.Append(ZtStringEx("old"));  // Released by the assignment.
    target = source;

    // The target takes the step, the capacity and the window position from the source, and drops
    // its own step of 8 and its own block.
    EXPECT_EQ(target.GrowStep(), 3u);
    EXPECT_EQ(target.Capacity(), 7u);
    EXPECT_EQ(target.First(), 2u);
    EXPECT_EQ(target.End(), 5u);
    ASSERT_EQ(target.GetCount(), 3u);
    for (ZtUINT32 i = 0; i < 3; ++i) {
        EXPECT_EQ(target[i], source[i]);
        // Deep copies: the strings do not share buffers.
        EXPECT_NE(static_cast<const char*>(target[i]), static_cast<const char*>(source[i]));
    }
}

TEST_F(ZtArrayTest, CopyAssignment_ToItselfKeepsElements)
{
    ArrayProbe<ZtStringEx> a(2, 2);
    a.Append(ZtStringEx("first"));
    a.Append(ZtStringEx("second"));
    // Assigning through a reference makes the source and the target the same object.
    ArrayProbe<ZtStringEx>& alias = a;
    a = alias;
    ASSERT_EQ(a.GetCount(), 2u);
    EXPECT_EQ(a[0], "first");
    EXPECT_EQ(a[1], "second");
    // Self-assignment keeps both the elements and the block size.
    EXPECT_EQ(a.Capacity(), 2u);
}

// Appending an element of the array itself while the block must change
// (Grow moves it, the front-gap shift moves the element) appends the
// element's value, without reading freed or moved memory.
TEST_F(ZtArrayTest, Append_OwnElementWhileBlockChanges)
{
    {
        // With step 1 and initial 2, the third append finds the block full with first 0, so it
        // must grow while its argument still refers into the old block.
        ArrayProbe<ZtStringEx> a(1, 2);
        a.Append(ZtStringEx("alpha"));
        a.Append(ZtStringEx("beta"));
        a.Append(a[0]);  // Full, first 0: Grow reallocates the block.
        ASSERT_EQ(a.GetCount(), 3u);
        EXPECT_EQ(a[2], "alpha");
    }
    {
        ArrayProbe<ZtStringEx> a(1, 3);
        a.Append(ZtStringEx("x"));
        a.Append(ZtStringEx("y"));
        a.Append(ZtStringEx("z"));
        ASSERT_TRUE(a.RemoveAt(0));  // Full with a front gap.
        a.Append(a[0]);              // The shift moves "y" out of its slot.
        // The append reused the front gap instead of growing: the capacity stays at 3.
        EXPECT_EQ(a.Capacity(), 3u);
        ASSERT_EQ(a.GetCount(), 3u);
        EXPECT_EQ(a[0], "y");
        EXPECT_EQ(a[1], "z");
        EXPECT_EQ(a[2], "y");
    }
    {
        // The same aliasing case with a plain int element, through the growth path.
        ArrayProbe<int> a(1, 1);
        a.Append(11);
        a.Append(a[0]);
        EXPECT_EQ(a[1], 11);
    }
}

TEST_F(ZtArrayTest, DeleteThroughBasePointer_RunsDerivedDestructor)
{
    struct List : ZtArray<Tracked> {
        bool* destroyed;
        explicit List(bool* d) : destroyed(d) {}
        // The override keyword compiles only because ZtArray's destructor is virtual. That is why
        // deleting through the base pointer runs this destructor.
        ~List() override { *destroyed = true; }
    };
    bool destroyed = false;
    ZtArray<Tracked>* list = new List(&destroyed);
    list->Append(Tracked(1));
    delete list;
    EXPECT_TRUE(destroyed);
    // The base destructor still destroys the one Tracked element after the derived destructor has
    // run.
    EXPECT_EQ(Tracked::live, 0);
}
