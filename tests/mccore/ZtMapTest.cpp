// Tests of ZtMap and its trees: order, lookup, positions, and the
// red-black rules checked after every insertion and removal over fixed and
// seeded sequences.

#include "ztmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

// Map is the type under test; Node exposes its raw key, parent, left and right links, and Tree
// supplies ColorOf and the kRed and kBlack colors that the checks compare against.
typedef ZtMap<ZtUINT32, int> Map;
typedef Map::Node Node;
typedef RedBlackTree<ZtUINT32, int> Tree;

// Checks links, order and the red-black rules below node; returns the
// black height (missing children count 1) or -1 after a failure.
int CheckSubtree(const Node* node, const Node* parent, const ZtUINT32* low, const ZtUINT32* high)
{
    // A missing child counts as a black leaf and contributes 1, so a black node with no children
    // returns 1 + 1 = 2.
    if (!node)
        return 1;
    EXPECT_EQ(parent, node->parent) << "key " << node->key;
    // low and high bound the keys allowed in this subtree: going left narrows high to this key,
    // going right raises low to it. low is inclusive and high exclusive, so equal keys may sit
    // only to the right, and a null bound leaves that side open.
    if (low) {
        EXPECT_GE(node->key, *low);
    }
    if (high) {
        EXPECT_LT(node->key, *high);
    }
    const ZtUINT8 color = Tree::ColorOf(node);
    // A red node may have no red child; ColorOf is also given null children here, and the test
    // expects it to report black for them.
    if (color == Tree::kRed) {
        EXPECT_EQ(Tree::kBlack, Tree::ColorOf(node->left)) << "red " << node->key << " has a red child";
        EXPECT_EQ(Tree::kBlack, Tree::ColorOf(node->right)) << "red " << node->key << " has a red child";
    }
    const int left = CheckSubtree(node->left, node, low, &node->key);
    const int right = CheckSubtree(node->right, node, &node->key, high);
    // A -1 from below also fails at every ancestor, so one broken spot produces a chain of
    // messages up to the root.
    if (left < 0 || right < 0 || left != right) {
        ADD_FAILURE() << "black heights differ below " << node->key;
        return -1;
    }
    // Only black nodes add height: a black root with two red leaf children gets 1 from each side
    // and returns 2.
    return left + (color == Tree::kBlack ? 1 : 0);
}

// The map's invariants, and its contents equal to model in order.
void CheckMap(const Map& map, const std::map<ZtUINT32, int>& model)
{
    // The root's own rules (no parent, black) are checked here because CheckSubtree only checks a
    // node against its parent and children.
    const Node* root = map.GetRoot();
    if (root) {
        EXPECT_EQ(nullptr, root->parent);
        EXPECT_EQ(Tree::kBlack, Tree::ColorOf(root));
    }
    // The returned height is not needed; every failure has already been recorded through EXPECT or
    // ADD_FAILURE.
    CheckSubtree(root, nullptr, nullptr, nullptr);
    EXPECT_EQ(model.size(), map.GetCount());
    // Walks the map and the model in step. The ASSERT stops the walk if the map holds more entries
    // than the model, and the final check catches a map that holds fewer.
    auto expected = model.begin();
    for (Map::Iterator it = map.Begin(); it != map.End(); ++it, ++expected) {
        ASSERT_NE(model.end(), expected);
        EXPECT_EQ(expected->first, it.GetKey());
        EXPECT_EQ(expected->second, it.GetValue());
    }
    EXPECT_EQ(model.end(), expected);
}

// Inserts keys in order, then erases eraseOrder, checking after each step.
void RunSequence(const std::vector<ZtUINT32>& keys, const std::vector<ZtUINT32>& eraseOrder)
{
    // std::map serves as the model. Values are key * 10, so a value left on the wrong node after a
    // rotation or removal shows up as a mismatch.
    Map map;
    std::map<ZtUINT32, int> model;
    for (ZtUINT32 key : keys) {
        map[key] = int(key) * 10;
        model[key] = int(key) * 10;
        // The trace is scoped after the change, so messages from CheckMap name the step that
        // caused them.
        SCOPED_TRACE(testing::Message() << "after inserting " << key);
        CheckMap(map, model);
        // Stops at the first broken step so later steps do not bury the cause under follow-on
        // failures.
        if (testing::Test::HasFailure())
            return;
    }
    for (ZtUINT32 key : eraseOrder) {
        // The ASSERT requires every key in eraseOrder to be present, so callers pass each key once
        // and only keys that were inserted.
        Map::Iterator it = map.Find(key);
        ASSERT_NE(map.End(), it) << key;
        map.Erase(it);
        // Erase takes the iterator by reference, and the test expects it to equal End afterwards.
        EXPECT_EQ(map.End(), it);
        model.erase(key);
        SCOPED_TRACE(testing::Message() << "after erasing " << key);
        CheckMap(map, model);
        EXPECT_EQ(map.End(), map.Find(key));
        if (testing::Test::HasFailure())
            return;
    }
}

// Both ends are included: Range(1, 64) yields 64 keys.
std::vector<ZtUINT32> Range(ZtUINT32 from, ZtUINT32 to)
{
    std::vector<ZtUINT32> keys;
    for (ZtUINT32 k = from; k <= to; ++k)
        keys.push_back(k);
    return keys;
}

TEST(ZtMapTest, Empty)
{
    Map map;
    EXPECT_EQ(map.End(), map.Begin());
    EXPECT_EQ(0u, map.GetCount());
    EXPECT_EQ(map.End(), map.Find(7));
    Map::Iterator end = map.End();
    // Erasing through End, incrementing End and Find on an empty map all leave the map unchanged;
    // GetKey on End throws an int.
    map.Erase(end);  // Nothing happens.
    ++end;
    EXPECT_EQ(map.End(), end);  // The end stays the end.
    EXPECT_THROW(end.GetKey(), int);
}

TEST(ZtMapTest, ThreeAscendingKeys_BalanceAroundTheMiddle)
{
    // Ascending keys make a right-leaning chain that must be rotated, so 2 becomes the black root
    // with red 1 and 3 as its children.
    Map map;
    map[1] = 10;
    map[2] = 20;
    map[3] = 30;
    const Node* root = map.GetRoot();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ(2u, root->key);
    EXPECT_EQ(Tree::kBlack, Tree::ColorOf(root));
    ASSERT_NE(nullptr, root->left);
    ASSERT_NE(nullptr, root->right);
    EXPECT_EQ(1u, root->left->key);
    EXPECT_EQ(3u, root->right->key);
    EXPECT_EQ(Tree::kRed, Tree::ColorOf(root->left));
    EXPECT_EQ(Tree::kRed, Tree::ColorOf(root->right));
    std::vector<ZtUINT32> order;
    for (Map::Iterator it = map.Begin(); it != map.End(); ++it)
        order.push_back(it.GetKey());
    EXPECT_EQ((std::vector<ZtUINT32>{1, 2, 3}), order);
}

TEST(ZtMapTest, IndexOnPresentKey_ReturnsExistingValueWithoutGrowing)
{
    Map map;
    map[5] = 50;
    // operator[] on a present key returns a reference to the stored value, so writing through it
    // changes the entry in place without adding one.
    int& value = map[5];
    EXPECT_EQ(50, value);
    value = 51;
    EXPECT_EQ(1u, map.GetCount());
    EXPECT_EQ(51, map.Find(5).GetValue());
}

TEST(ZtMapTest, EraseNodeWithTwoChildren_KeepsEveryOtherKeyInOrder)
{
    Map map;
    std::map<ZtUINT32, int> model;
    // Inserting in this order puts 20 and 40 under 30; the ASSERTs below confirm this, so the
    // erase takes the two-children path.
    for (ZtUINT32 key : {50u, 30u, 70u, 20u, 40u, 60u, 80u}) {
        map[key] = int(key);
        model[key] = int(key);
    }
    Map::Iterator it = map.Find(30);
    ASSERT_NE(nullptr, it.GetNode()->left);
    ASSERT_NE(nullptr, it.GetNode()->right);
    map.Erase(it);
    model.erase(30);
    CheckMap(map, model);
    for (const auto& entry : model)
        EXPECT_EQ(entry.second, map.Find(entry.first).GetValue());
}

TEST(ZtMapTest, EraseLastEntry_LeavesEmptyTree)
{
    Map map;
    map[9] = 1;
    Map::Iterator it = map.Begin();
    // Removing the only entry must clear the root, after which Begin equals End just as in a new
    // map.
    map.Erase(it);
    EXPECT_EQ(nullptr, map.GetRoot());
    EXPECT_EQ(map.End(), map.Begin());
}

TEST(ZtMapTest, FixedSequences_KeepRedBlackRulesAfterEveryStep)
{
    struct Case {
        const char* name;
        std::vector<ZtUINT32> keys;
        std::vector<ZtUINT32> erase;
    };
    // Ascending and descending runs keep forcing rotations on one side during both insertion and
    // removal.
    std::vector<ZtUINT32> descending = Range(1, 64);
    std::reverse(descending.begin(), descending.end());
    // The zigzag alternates between the low and high ends, then fills in middle values, so fix-ups
    // happen on both sides of the tree.
    const std::vector<ZtUINT32> zigzag = {32, 1, 64, 2, 63, 3, 62, 4, 61, 5, 60, 16, 48, 8, 56, 24, 40};
    std::vector<ZtUINT32> zigzagErase = zigzag;
    std::reverse(zigzagErase.begin(), zigzagErase.end());
    const Case cases[] = {
        {"ascending, erased ascending", Range(1, 64), Range(1, 64)},
        {"ascending, erased descending", Range(1, 64), descending},
        {"descending, erased ascending", descending, Range(1, 64)},
        {"zigzag, erased in reverse", zigzag, zigzagErase},
        {"zigzag, erased sorted", zigzag, {1, 2, 3, 4, 5, 8, 16, 24, 32, 40, 48, 56, 60, 61, 62, 63, 64}},
        {"root first", Range(1, 15), {8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    // The "root first" case erases in level order of a balanced tree on 1..15 (8, then 4 and 12,
    // and so on), so early removals tend to hit inner nodes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunSequence(c.keys, c.erase);
    }
}

TEST(ZtMapTest, SeededSequences_KeepRedBlackRulesAfterEveryStep)
{
    for (unsigned seed : {1u, 2u, 3u, 42u, 1234u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        std::vector<ZtUINT32> keys;
        // 200 draws from 0..300 make repeats likely. Inserts therefore also hit present keys,
        // while the erase order holds each distinct key once, as RunSequence's Find assertion
        // requires.
        std::uniform_int_distribution<ZtUINT32> pick(0, 300);
        for (int i = 0; i < 200; ++i)
            keys.push_back(pick(random));  // Repeats included: operator[] keeps one.
        std::vector<ZtUINT32> unique = keys;
        std::sort(unique.begin(), unique.end());
        unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
        // Shuffling with the same engine keeps each seed's erase order reproducible.
        std::shuffle(unique.begin(), unique.end(), random);
        RunSequence(keys, unique);
    }
}

TEST(ZtMapTest, SeededMixedInsertsAndErases_MatchModel)
{
    std::mt19937 random(77);
    Map map;
    std::map<ZtUINT32, int> model;
    std::uniform_int_distribution<ZtUINT32> pick(0, 99);
    for (int step = 0; step < 2000; ++step) {
        const ZtUINT32 key = pick(random);
        // About one draw in three erases. An erase of an absent key passes End to Erase, which the
        // Empty test shows changes nothing, and model.erase likewise ignores a missing key.
        if (random() % 3 == 0) {
            Map::Iterator it = map.Find(key);
            map.Erase(it);
            model.erase(key);
        } else {
            map[key] = step;
            model[key] = step;
        }
        // With only 100 possible keys, the map fills and drains repeatedly over 2000 steps. A full
        // check every 50 steps and on the last step bounds the cost.
        if (step % 50 == 0 || step == 1999) {
            SCOPED_TRACE(step);
            CheckMap(map, model);
            if (HasFailure())
                return;
        }
    }
}

TEST(ZtMapTest, PlainBinaryTree_InsertsEqualKeysRightAndRemovesBySuccessor)
{
    BinaryTree<ZtUINT32, int> tree;
    // The plain tree sends an equal key right: the second 5 goes right of the root 5, then left of
    // 8.
    for (ZtUINT32 key : {5u, 3u, 8u, 5u})
        tree.InsertNode(tree.CreateNode(key, int(key)));
    const BinaryTree<ZtUINT32, int>::Node* root = tree.GetRoot();
    ASSERT_NE(nullptr, root->right);
    ASSERT_NE(nullptr, root->right->left);
    EXPECT_EQ(5u, root->right->left->key);  // The equal key went right, then left of 8.
    // RemoveKey(5) finds the root 5 first. With two children it is replaced by its in-order
    // successor, the other 5, so the root key is still 5 and the second call removes the remaining
    // 5.
    tree.RemoveKey(5);                      // The root: two children, the successor (the other 5) moves in.
    EXPECT_EQ(5u, tree.GetRoot()->key);
    tree.RemoveKey(5);
    EXPECT_EQ(nullptr, tree.FindValue(5));
    EXPECT_NE(nullptr, tree.FindValue(3));
    EXPECT_NE(nullptr, tree.FindValue(8));
}

}  // namespace
