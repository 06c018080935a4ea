// The tree of sorted arrays: its search, its splits, its invariants while it grows, its
// shapes on ordered input, and the ordered emptying against an independent stable sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RecordGenerator.h"
#include "RecordOracle.h"
#include "RecordTree.h"

namespace {

using RecordOracle::KeyOf;

// A record of RecordLength bytes: key (which must end in LF), then tail, then filler.
std::string MakeRecord(const std::string& key, const std::string& tail = "") {
  std::string record = key + tail;
  record.resize(RecordLength, '~');
  return record;
}

const unsigned char* Bytes(const std::string& record) { return reinterpret_cast<const unsigned char*>(record.data()); }

// A numbered key: the same width for every number, so numeric order is byte order.
std::string NumberKey(int number) {
  char text[32];
  std::snprintf(text, sizeof text, "%09d\n", number);
  return text;
}

// The entry counts of every node, level by level, in tree order.
struct Shape {
  std::vector<int> Level1;  // entry counts of the level-1 nodes
  std::vector<int> Level2;  // entry counts of the level-2 nodes
  std::vector<int> Leaves;  // slot counts of the leaves
};

Shape ShapeOf(const TreeNode* root) {
  Shape shape;
  for (int a = 0; a < root->EntryCount; ++a) {
    const TreeNode* level1 = root->Entries.Children[a];
    shape.Level1.push_back(level1->EntryCount);
    for (int b = 0; b < level1->EntryCount; ++b) {
      const TreeNode* level2 = level1->Entries.Children[b];
      shape.Level2.push_back(level2->EntryCount);
      for (int c = 0; c < level2->EntryCount; ++c) shape.Leaves.push_back(level2->Entries.Children[c]->EntryCount);
    }
  }
  return shape;
}

// The first leaf below node at depth levels above the leaves (0: node is a leaf).
const TreeNode* FirstLeaf(const TreeNode* node, int depth) {
  for (; depth > 0; --depth) node = node->Entries.Children[0];
  return node;
}

// Checks every invariant of a tree that holds inserted records, whose Ordinals are their
// insertion order; returns the first violation found, or an empty text.
std::string CheckTree(const TreeNode* root, std::size_t inserted) {
  struct Bounds {
    int Low, High;
  };
  const Bounds fill[4] = {{1, 32767}, {128, 256}, {64, 128}, {32, 63}};  // minimums made by splits
  std::vector<const TreeNode*> level{root};
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<const TreeNode*> below;
    for (std::size_t n = 0; n < level.size(); ++n) {
      const TreeNode* node = level[n];
      std::string where = "level " + std::to_string(depth) + " node " + std::to_string(n);
      if (node->EntryCount < 1 || node->EntryCount > fill[depth].High)
        return where + ": entry count " + std::to_string(node->EntryCount);
      // Nodes made by a split start half full; the first node of a level is exempt only
      // while it is alone on its level, that is, before its own first split.
      if (depth > 0 && (n > 0 || level.size() > 1) && node->EntryCount < fill[depth].Low)
        return where + ": under-filled with " + std::to_string(node->EntryCount);
      const TreeNode* leaf = FirstLeaf(node, 3 - depth);
      if (std::memcmp(node->FirstKey, leaf->Entries.Slots[0].Record, RecordLength) != 0)
        return where + ": FirstKey is not its first record";
      if (depth < 3) below.insert(below.end(), node->Entries.Children, node->Entries.Children + node->EntryCount);
    }
    if (depth < 3) level = below;
  }
  std::size_t slots = 0;
  const RecordSlot* previous = nullptr;
  for (const TreeNode* leaf : level) {
    for (int s = 0; s < leaf->EntryCount; ++s, ++slots) {
      const RecordSlot* slot = &leaf->Entries.Slots[s];
      if (previous != nullptr) {
        std::string_view before = KeyOf(previous->Record), after = KeyOf(slot->Record);
        if (after < before) return "slot " + std::to_string(slots) + " is smaller than the one before it";
        if (after == before && slot->Ordinal < previous->Ordinal)
          return "equal keys out of insertion order at slot " + std::to_string(slots);
      }
      previous = slot;
    }
  }
  if (slots != inserted)
    return "holds " + std::to_string(slots) + " slots, " + std::to_string(inserted) + " were inserted";
  return "";
}

// Owns a tree for a test: EmitInOrder frees it, so every test ends by emitting.
class Tree {
 public:
  Tree() : root_(CreateNode()) {}
  ~Tree() {
    if (root_ != nullptr) Emit();
  }
  TreeNode* Root() const { return root_; }
  void Insert(const std::string& record) {
    ASSERT_TRUE(InsertRecord(root_, Bytes(record), static_cast<std::int32_t>(inserted_++)));
  }
  std::size_t Inserted() const { return inserted_; }
  // Empties the tree into a buffer with one spare slot after the inserted ones, which must
  // stay untouched.
  std::vector<RecordSlot> Emit() {
    std::vector<RecordSlot> buffer(inserted_ + 1);
    std::memset(&buffer[inserted_], 0x5A, sizeof(RecordSlot));
    EmitInOrder(root_, buffer.data());
    root_ = nullptr;
    RecordSlot untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(std::memcmp(&buffer[inserted_], &untouched, sizeof untouched), 0) << "wrote past the inserted slots";
    buffer.pop_back();
    return buffer;
  }

 private:
  TreeNode* root_;
  std::size_t inserted_ = 0;
};

// Expects emitted to be the stable sort of records: same bytes, Ordinals the input indexes.
void ExpectStableSortOf(const std::vector<std::string>& records, const std::vector<RecordSlot>& emitted) {
  std::string image;
  for (const std::string& record : records) image += record;
  std::vector<std::uint32_t> order = RecordOracle::StableOrder(Bytes(image), records.size());
  ASSERT_EQ(emitted.size(), records.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(emitted[i].Ordinal, static_cast<std::int32_t>(order[i])) << "at output slot " << i;
    ASSERT_EQ(std::memcmp(emitted[i].Record, records[order[i]].data(), RecordLength), 0)
        << "record bytes changed at slot " << i;
  }
}

// Named input sequences of a given length.
struct InputCase {
  const char* Name;
  std::function<std::vector<std::string>(int)> Make;
  int LargeCount;  // enough records for level-1 splits
};

void PrintTo(const InputCase& input, std::ostream* out) { *out << input.Name; }

std::vector<std::string> Generated(int count, std::uint64_t seed) {
  std::string image = RecordGen::MakeRecords(seed, static_cast<std::size_t>(count));
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i)
    records.push_back(image.substr(static_cast<std::size_t>(i) * RecordLength, RecordLength));
  return records;
}

// count records, record i made by make(i).
std::vector<std::string> RecordsOf(int count, const std::function<std::string(int)>& make) {
  std::vector<std::string> records;
  for (int i = 0; i < count; ++i) records.push_back(make(i));
  return records;
}

const InputCase InputCases[] = {
    {"Generated", [](int n) { return Generated(n, 7); }, 1300000},
    {"Ascending", [](int n) { return RecordsOf(n, [](int i) { return MakeRecord(NumberKey(i)); }); }, 600000},
    {"Descending", [](int n) { return RecordsOf(n, [n](int i) { return MakeRecord(NumberKey(n - i)); }); }, 600000},
    // One key, every record with its own tail: the tree must keep insertion order alone.
    {"AllEqualKeys", [](int n) { return RecordsOf(n, [](int i) { return MakeRecord("same\n", std::to_string(i)); }); },
     600000},
    // Three keys in turn: equal records spread over many leaves, and splits away from the
    // tree's end.
    {"FewKeys",
     [](int n) {
       return RecordsOf(n, [](int i) {
         return MakeRecord(std::string(1, static_cast<char>('a' + i % 3)) + "\n", std::to_string(i));
       });
     },
     600000},
    // Up, then down: new smallest records arrive while the tree has many leaves.
    {"OrganPipe",
     [](int n) { return RecordsOf(n, [n](int i) { return MakeRecord(NumberKey(i < n / 2 ? i : n - i)); }); }, 600000},
};

class TreeInputTest : public ::testing::TestWithParam<InputCase> {};

// About 4,500 records reach the first split of a level-2 node for every input here.
TEST_P(TreeInputTest, InvariantsHoldAfterEveryInsertion) {
  std::vector<std::string> records = GetParam().Make(6000);
  Tree tree;
  for (const std::string& record : records) {
    tree.Insert(record);
    std::string violation = CheckTree(tree.Root(), tree.Inserted());
    ASSERT_EQ(violation, "") << "after insertion " << tree.Inserted();
  }
  EXPECT_GT(ShapeOf(tree.Root()).Level2.size(), 1u) << "no level-2 split was reached";
  ExpectStableSortOf(records, tree.Emit());
}

// Large enough for level-1 splits, checked at checkpoints.
TEST_P(TreeInputTest, EmitsTheStableSortOfALargeInput) {
  std::vector<std::string> records = GetParam().Make(GetParam().LargeCount);
  Tree tree;
  for (const std::string& record : records) {
    tree.Insert(record);
    if (tree.Inserted() % 100000 == 0) {
      ASSERT_EQ(CheckTree(tree.Root(), tree.Inserted()), "") << "after insertion " << tree.Inserted();
    }
  }
  ASSERT_EQ(CheckTree(tree.Root(), tree.Inserted()), "");
  EXPECT_GT(ShapeOf(tree.Root()).Level1.size(), 1u) << "no level-1 split was reached";
  ExpectStableSortOf(records, tree.Emit());
}

INSTANTIATE_TEST_SUITE_P(Inputs, TreeInputTest, ::testing::ValuesIn(InputCases),
                         [](const ::testing::TestParamInfo<InputCase>& param) { return param.param.Name; });

TEST(RecordTree, FirstRecordBuildsOneNodePerLevel) {
  Tree tree;
  std::string record = MakeRecord("first\n", "tail");
  tree.Insert(record);
  const TreeNode* root = tree.Root();
  ASSERT_EQ(root->EntryCount, 1);
  const TreeNode* level1 = root->Entries.Children[0];
  ASSERT_EQ(level1->EntryCount, 1);
  const TreeNode* level2 = level1->Entries.Children[0];
  ASSERT_EQ(level2->EntryCount, 1);
  const TreeNode* leaf = level2->Entries.Children[0];
  ASSERT_EQ(leaf->EntryCount, 1);
  EXPECT_EQ(leaf->Entries.Slots[0].Ordinal, 0);
  for (const TreeNode* node : {root, level1, level2, leaf})
    EXPECT_EQ(std::memcmp(node->FirstKey, record.data(), RecordLength), 0);
}

TEST(RecordTree, EmptyTreeEmitsNothing) {
  Tree tree;
  EXPECT_TRUE(tree.Emit().empty());
}

// A smaller record goes to slot 0 of the leftmost leaf and becomes every FirstKey on its
// path; one equal to the smallest goes after it and changes no FirstKey.
TEST(RecordTree, NewSmallestRecordBecomesTheFirstKeys) {
  Tree tree;
  for (int i = 100; i < 1100; ++i) tree.Insert(MakeRecord(NumberKey(i)));
  ASSERT_GT(ShapeOf(tree.Root()).Leaves.size(), 1u);
  std::string equal = MakeRecord(NumberKey(100), "other tail");
  tree.Insert(equal);
  const TreeNode* leaf = FirstLeaf(tree.Root(), 3);
  EXPECT_EQ(std::memcmp(tree.Root()->FirstKey, MakeRecord(NumberKey(100)).data(), RecordLength), 0)
      << "an equal record replaced the FirstKey";
  EXPECT_EQ(leaf->Entries.Slots[1].Ordinal, 1000);

  std::string smallest = MakeRecord(NumberKey(5), "new");
  tree.Insert(smallest);
  EXPECT_EQ(leaf->Entries.Slots[0].Ordinal, 1001);
  const TreeNode* level1 = tree.Root()->Entries.Children[0];
  const TreeNode* level2 = level1->Entries.Children[0];
  for (const TreeNode* node : {static_cast<const TreeNode*>(tree.Root()), level1, level2, leaf})
    EXPECT_EQ(std::memcmp(node->FirstKey, smallest.data(), RecordLength), 0);
  EXPECT_EQ(CheckTree(tree.Root(), tree.Inserted()), "");
}

TEST(RecordTree, The64thSlotSplitsALeafAtOnce) {
  Tree tree;
  for (int i = 0; i < 63; ++i) tree.Insert(MakeRecord(NumberKey(i)));
  EXPECT_EQ(ShapeOf(tree.Root()).Leaves, std::vector<int>({63}));
  tree.Insert(MakeRecord(NumberKey(63)));
  EXPECT_EQ(ShapeOf(tree.Root()).Leaves, std::vector<int>({32, 32}));
  EXPECT_EQ(CheckTree(tree.Root(), tree.Inserted()), "");
}

// Records that differ only after their first LF are equal: they come out in input order,
// each with its own tail.
TEST(RecordTree, EqualKeysKeepInputOrderAndTheirTails) {
  std::vector<std::string> records;
  for (int i = 0; i < 300; ++i)
    records.push_back(MakeRecord(i % 2 ? "k\n" : "j\n", "tail " + std::to_string(i) + "\n\xff"));
  Tree tree;
  for (const std::string& record : records) tree.Insert(record);
  std::vector<RecordSlot> emitted = tree.Emit();
  ASSERT_EQ(emitted.size(), records.size());
  for (std::size_t i = 0; i < emitted.size(); ++i) {
    std::size_t expected = i < 150 ? 2 * i : 2 * (i - 150) + 1;
    EXPECT_EQ(emitted[i].Ordinal, static_cast<std::int32_t>(expected));
    EXPECT_EQ(std::memcmp(emitted[i].Record, records[expected].data(), RecordLength), 0);
  }
}

// Every ordering of a few records with repeated keys, against the oracle.
TEST(RecordTree, EveryPermutationOfASmallInputSortsStably) {
  const std::vector<std::string> keys = {"a\n", "a\n", "ab\n", "a\x0b\n", "a\t\n", "\x80\n", "\n", "ab\n"};
  std::vector<int> permutation = {0, 1, 2, 3, 4, 5, 6, 7};
  do {
    std::vector<std::string> records;
    for (int i : permutation) records.push_back(MakeRecord(keys[static_cast<std::size_t>(i)], std::to_string(i)));
    Tree tree;
    for (const std::string& record : records) tree.Insert(record);
    ExpectStableSortOf(records, tree.Emit());
    if (HasFatalFailure()) return;
  } while (std::next_permutation(permutation.begin(), permutation.end()));
}

// Ascending input lands at the end of the last leaf: every node but the last of its level
// is left as its split made it.
TEST(RecordTree, AscendingInputLeavesSplitHalves) {
  Tree tree;
  for (int i = 0; i < 600000; ++i) tree.Insert(MakeRecord(NumberKey(i)));
  Shape shape = ShapeOf(tree.Root());
  ASSERT_GT(shape.Level1.size(), 1u);
  for (std::size_t n = 0; n + 1 < shape.Leaves.size(); ++n) ASSERT_EQ(shape.Leaves[n], 32) << "leaf " << n;
  for (std::size_t n = 0; n + 1 < shape.Level2.size(); ++n) ASSERT_EQ(shape.Level2[n], 65) << "level-2 node " << n;
  for (std::size_t n = 0; n + 1 < shape.Level1.size(); ++n) ASSERT_EQ(shape.Level1[n], 129) << "level-1 node " << n;
  EXPECT_EQ(CheckTree(tree.Root(), tree.Inserted()), "");
}

// Descending input always makes a new smallest record: everything new piles into the first
// node of each level, and the nodes split off it keep their upper halves.
TEST(RecordTree, DescendingInputGrowsOnlyTheFirstNodes) {
  Tree tree;
  for (int i = 600000; i > 0; --i) tree.Insert(MakeRecord(NumberKey(i)));
  Shape shape = ShapeOf(tree.Root());
  ASSERT_GT(shape.Level1.size(), 1u);
  for (std::size_t n = 1; n < shape.Leaves.size(); ++n) ASSERT_EQ(shape.Leaves[n], 32) << "leaf " << n;
  for (std::size_t n = 1; n < shape.Level2.size(); ++n) ASSERT_EQ(shape.Level2[n], 64) << "level-2 node " << n;
  for (std::size_t n = 1; n < shape.Level1.size(); ++n) ASSERT_EQ(shape.Level1[n], 128) << "level-1 node " << n;
  EXPECT_EQ(CheckTree(tree.Root(), tree.Inserted()), "");
}

// FindEntry on nodes of every size up to past the largest, with repeated keys, against
// the plain definition: the last entry whose key is not greater than the record.
TEST(FindEntry, FindsTheLastEntryNotGreaterThanTheRecord) {
  RecordGen::Random random(11);
  for (int size = 1; size <= 300; ++size) {
    std::vector<std::string> keys;
    for (int j = 0; j < size; ++j)
      keys.push_back(MakeRecord(NumberKey(static_cast<int>(random.Below(40)) * 2 + 2), std::to_string(j)));
    std::sort(keys.begin(), keys.end(),
              [](const std::string& x, const std::string& y) { return KeyOf(Bytes(x)) < KeyOf(Bytes(y)); });
    // The same keys as a leaf's slots and as an inner node's children.
    std::vector<RecordSlot> slots(keys.size());
    std::vector<TreeNode> childNodes(keys.size());
    std::vector<TreeNode*> children;
    for (std::size_t j = 0; j < keys.size(); ++j) {
      std::memcpy(slots[j].Record, keys[j].data(), RecordLength);
      std::memcpy(childNodes[j].FirstKey, keys[j].data(), RecordLength);
      children.push_back(&childNodes[j]);
    }
    TreeNode leaf{}, inner{};
    leaf.EntryCount = inner.EntryCount = static_cast<std::int16_t>(size);
    leaf.Entries.Slots = slots.data();
    inner.Entries.Children = children.data();
    // Queries: every present key, and one between each pair of neighbours and past the end.
    for (int value = std::stoi(keys.front().substr(0, 9)); value <= 84; ++value) {
      std::string query = MakeRecord(NumberKey(value), "query");
      int expected = -1;
      for (int j = 0; j < size; ++j) {
        if (KeyOf(Bytes(keys[static_cast<std::size_t>(j)])) <= KeyOf(Bytes(query))) expected = j;
      }
      ASSERT_EQ(FindEntry(&leaf, Bytes(query), true), expected) << "leaf of " << size << ", query " << value;
      ASSERT_EQ(FindEntry(&inner, Bytes(query), false), expected) << "inner node of " << size << ", query " << value;
    }
  }
}

// SplitEntry on hand-made nodes: the split sizes of each level, the order of the parent's
// children, the halves' contents and their FirstKeys.
struct SplitCase {
  const char* Name;
  bool ChildIsLeaf;
  int ChildCount;       // entries of the node that is split
  int ParentCount;      // children of its parent
  int Index;            // which child is split
  int Keeps, Receives;  // expected halves
};

const SplitCase SplitCases[] = {
    {"Leaf64", true, 64, 1, 0, 32, 32},
    {"Level2Node129", false, 129, 1, 0, 65, 64},
    {"Level1Node257", false, 257, 1, 0, 129, 128},
    {"LeafInTheMiddle", true, 64, 3, 1, 32, 32},
    {"InnerNodeFirstOfThree", false, 129, 3, 0, 65, 64},
    {"LastOfThree", false, 257, 3, 2, 129, 128},
};

void PrintTo(const SplitCase& split, std::ostream* out) { *out << split.Name; }

class SplitEntryTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitEntryTest, SplitsIntoTheTablesHalves) {
  const SplitCase& c = GetParam();
  // The parent's children are zero-filled nodes; the one at Index gets ChildCount entries.
  TreeNode* parent = CreateNode();
  parent->EntryCount = static_cast<std::int16_t>(c.ParentCount);
  parent->Entries.Children = static_cast<TreeNode**>(std::malloc(c.ParentCount * sizeof(TreeNode*)));
  std::vector<TreeNode*> before;
  for (int j = 0; j < c.ParentCount; ++j) before.push_back(parent->Entries.Children[j] = CreateNode());
  TreeNode* old = before[static_cast<std::size_t>(c.Index)];
  old->EntryCount = static_cast<std::int16_t>(c.ChildCount);
  std::vector<std::string> keys;
  for (int e = 0; e < c.ChildCount; ++e) keys.push_back(MakeRecord(NumberKey(e)));
  std::vector<TreeNode*> grandchildren;
  if (c.ChildIsLeaf) {
    old->Entries.Slots = static_cast<RecordSlot*>(std::malloc(c.ChildCount * sizeof(RecordSlot)));
    for (int e = 0; e < c.ChildCount; ++e) {
      std::memcpy(old->Entries.Slots[e].Record, keys[static_cast<std::size_t>(e)].data(), RecordLength);
      old->Entries.Slots[e].Ordinal = e;
    }
  } else {
    old->Entries.Children = static_cast<TreeNode**>(std::malloc(c.ChildCount * sizeof(TreeNode*)));
    for (int e = 0; e < c.ChildCount; ++e) {
      grandchildren.push_back(old->Entries.Children[e] = CreateNode());
      std::memcpy(old->Entries.Children[e]->FirstKey, keys[static_cast<std::size_t>(e)].data(), RecordLength);
    }
  }
  std::memcpy(old->FirstKey, keys[0].data(), RecordLength);

  ASSERT_TRUE(SplitEntry(parent, static_cast<std::int16_t>(c.Index), c.ChildIsLeaf));

  ASSERT_EQ(parent->EntryCount, c.ParentCount + 1);
  std::vector<TreeNode*> after(parent->Entries.Children, parent->Entries.Children + parent->EntryCount);
  TreeNode* split = after[static_cast<std::size_t>(c.Index) + 1];
  std::vector<TreeNode*> expectedChildren = before;
  expectedChildren.insert(expectedChildren.begin() + c.Index + 1, split);
  EXPECT_EQ(after, expectedChildren) << "the new node must come right after the old one, the rest in order";
  EXPECT_EQ(old->EntryCount, c.Keeps);
  EXPECT_EQ(split->EntryCount, c.Receives);
  EXPECT_EQ(std::memcmp(old->FirstKey, keys[0].data(), RecordLength), 0);
  EXPECT_EQ(std::memcmp(split->FirstKey, keys[static_cast<std::size_t>(c.Keeps)].data(), RecordLength), 0);
  for (int e = 0; e < c.ChildCount; ++e) {
    const TreeNode* holder = e < c.Keeps ? old : split;
    int at = e < c.Keeps ? e : e - c.Keeps;
    if (c.ChildIsLeaf) {
      EXPECT_EQ(holder->Entries.Slots[at].Ordinal, e);
      EXPECT_EQ(std::memcmp(holder->Entries.Slots[at].Record, keys[static_cast<std::size_t>(e)].data(), RecordLength),
                0);
    } else {
      EXPECT_EQ(holder->Entries.Children[at], grandchildren[static_cast<std::size_t>(e)]);
    }
  }

  for (TreeNode* grandchild : grandchildren) std::free(grandchild);
  for (TreeNode* child : after) {
    std::free(c.ChildIsLeaf ? static_cast<void*>(child->Entries.Slots) : static_cast<void*>(child->Entries.Children));
    std::free(child);
  }
  std::free(parent->Entries.Children);
  std::free(parent);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitEntryTest, ::testing::ValuesIn(SplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& param) { return param.param.Name; });

}  // namespace
