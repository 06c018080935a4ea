// The tree of sorted arrays: search, insertion, splitting and the ordered emptying.
#include <cstdlib>
#include <cstring>

#include "RecordOrder.h"
#include "RecordTree.h"

namespace {

// The key of entry j of node: a slot's record in a leaf, a child's FirstKey otherwise.
inline const unsigned char* EntryKey(const TreeNode* node, std::int16_t j, bool isLeaf) {
  return isLeaf ? node->Entries.Slots[j].Record : node->Entries.Children[j]->FirstKey;
}

// Frees the nodes of a path built by BuildFirstPath that are not null.
void FreePath(TreeNode* level1, TreeNode* level2, TreeNode* leaf) {
  if (level1 != nullptr) std::free(level1->Entries.Children);
  if (level2 != nullptr) std::free(level2->Entries.Children);
  std::free(level1);
  std::free(level2);
  std::free(leaf);
}

// Gives the empty root one level-1 node, that one level-2 node and that one empty leaf.
// Returns false, the root still empty, when memory runs out.
bool BuildFirstPath(TreeNode* root) {
  TreeNode* level1 = CreateNode();
  TreeNode* level2 = CreateNode();
  TreeNode* leaf = CreateNode();
  TreeNode** rootEntries = static_cast<TreeNode**>(std::malloc(sizeof(TreeNode*)));
  if (level1 != nullptr) level1->Entries.Children = static_cast<TreeNode**>(std::malloc(sizeof(TreeNode*)));
  if (level2 != nullptr) level2->Entries.Children = static_cast<TreeNode**>(std::malloc(sizeof(TreeNode*)));
  if (rootEntries == nullptr || level1 == nullptr || level2 == nullptr || leaf == nullptr ||
      level1->Entries.Children == nullptr || level2->Entries.Children == nullptr) {
    std::free(rootEntries);
    FreePath(level1, level2, leaf);
    return false;
  }
  root->Entries.Children = rootEntries;
  root->Entries.Children[0] = level1;
  level1->Entries.Children[0] = level2;
  level2->Entries.Children[0] = leaf;
  root->EntryCount = level1->EntryCount = level2->EntryCount = 1;
  return true;
}

// Copies record into the FirstKey of leaf, then upward through level2 and level1 to root.
void SetFirstKeys(TreeNode* root, TreeNode* level1, TreeNode* level2, TreeNode* leaf, const unsigned char* record) {
  std::memcpy(leaf->FirstKey, record, RecordLength);
  std::memcpy(level2->FirstKey, leaf->FirstKey, RecordLength);
  std::memcpy(level1->FirstKey, level2->FirstKey, RecordLength);
  std::memcpy(root->FirstKey, level1->FirstKey, RecordLength);
}

// Puts record with ordinal into leaf at position p, growing its array by exactly one slot
// and moving the slots from p on up by one. Returns false, leaf unchanged, when out of memory.
bool PutIntoLeaf(TreeNode* leaf, std::int16_t p, const unsigned char* record, std::int32_t ordinal) {
  std::int16_t count = static_cast<std::int16_t>(leaf->EntryCount + 1);
  RecordSlot* slots = static_cast<RecordSlot*>(std::realloc(leaf->Entries.Slots, count * sizeof(RecordSlot)));
  if (slots == nullptr) return false;
  leaf->Entries.Slots = slots;
  leaf->EntryCount = count;
  if (p != count - 1) std::memmove(&slots[p + 1], &slots[p], (count - 1 - p) * sizeof(RecordSlot));
  std::memcpy(slots[p].Record, record, RecordLength);
  slots[p].Ordinal = ordinal;
  return true;
}

}  // namespace

TreeNode* CreateNode() { return static_cast<TreeNode*>(std::calloc(1, sizeof(TreeNode))); }

std::int16_t FindEntry(const TreeNode* node, const unsigned char* record, bool isLeaf) {
  std::int16_t lo = 0;
  std::int16_t hi = static_cast<std::int16_t>(node->EntryCount - 1);
  std::int16_t probe = hi;  // the last entry first: ascending input is placed at once
  // Invariant: key(lo) <= record, and every entry after hi has a key greater than record.
  for (;;) {
    if (CompareRecords(record, EntryKey(node, probe, isLeaf)) >= 0) {
      lo = probe;
    } else {
      hi = static_cast<std::int16_t>(probe - 1);
    }
    if (hi < lo + 2) break;
    probe = static_cast<std::int16_t>(hi - (hi - lo) / 2);
  }
  std::int16_t i = hi;
  // Sentinel: entry 0's key is not greater than record, so the scan stops at 0 at the latest.
  while (CompareRecords(record, EntryKey(node, i, isLeaf)) == -1) --i;
  return i;
}

bool SplitEntry(TreeNode* parent, std::int16_t index, bool childIsLeaf) {
  TreeNode* old = parent->Entries.Children[index];
  std::int16_t parentCount = static_cast<std::int16_t>(parent->EntryCount + 1);
  std::int16_t half = static_cast<std::int16_t>(old->EntryCount / 2);
  std::size_t entryBytes = childIsLeaf ? sizeof(RecordSlot) : sizeof(TreeNode*);

  // Every allocation first, so that running out of memory changes nothing visible.
  TreeNode** children =
      static_cast<TreeNode**>(std::realloc(parent->Entries.Children, parentCount * sizeof(TreeNode*)));
  if (children == nullptr) return false;
  parent->Entries.Children = children;  // room for one more; the count still says the old size
  TreeNode* split = CreateNode();
  void* splitEntries = std::malloc(half * entryBytes);
  if (split == nullptr || splitEntries == nullptr) {
    std::free(split);
    std::free(splitEntries);
    return false;
  }

  parent->EntryCount = parentCount;
  if (index + 1 != parentCount - 1) {
    std::memmove(&children[index + 2], &children[index + 1], (parentCount - 2 - index) * sizeof(TreeNode*));
  }
  children[index + 1] = split;

  split->EntryCount = half;
  old->EntryCount = static_cast<std::int16_t>(old->EntryCount - half);
  if (childIsLeaf) {
    split->Entries.Slots = static_cast<RecordSlot*>(splitEntries);
    std::memcpy(split->Entries.Slots, old->Entries.Slots + old->EntryCount, half * entryBytes);
    // Shrinking cannot need more memory; should it still fail, the larger array stays valid.
    void* kept = std::realloc(old->Entries.Slots, old->EntryCount * entryBytes);
    if (kept != nullptr) old->Entries.Slots = static_cast<RecordSlot*>(kept);
    std::memcpy(split->FirstKey, split->Entries.Slots[0].Record, RecordLength);
  } else {
    split->Entries.Children = static_cast<TreeNode**>(splitEntries);
    std::memcpy(split->Entries.Children, old->Entries.Children + old->EntryCount, half * entryBytes);
    void* kept = std::realloc(old->Entries.Children, old->EntryCount * entryBytes);
    if (kept != nullptr) old->Entries.Children = static_cast<TreeNode**>(kept);
    std::memcpy(split->FirstKey, split->Entries.Children[0]->FirstKey, RecordLength);
  }
  return true;
}

bool InsertRecord(TreeNode* root, const unsigned char* record, std::int32_t ordinal) {
  TreeNode* level1;
  TreeNode* level2;
  TreeNode* leaf;
  std::int16_t i1 = 0;
  std::int16_t i2 = 0;
  std::int16_t i3 = 0;
  std::int16_t p = 0;
  if (root->EntryCount == 0) {
    // The first record: one node on each level, all four FirstKeys the record.
    if (!BuildFirstPath(root)) return false;
    level1 = root->Entries.Children[0];
    level2 = level1->Entries.Children[0];
    leaf = level2->Entries.Children[0];
    SetFirstKeys(root, level1, level2, leaf, record);
  } else if (CompareRecords(record, root->FirstKey) == -1) {
    // A new smallest record: slot 0 of the leftmost leaf; an equal one descends instead.
    level1 = root->Entries.Children[0];
    level2 = level1->Entries.Children[0];
    leaf = level2->Entries.Children[0];
    SetFirstKeys(root, level1, level2, leaf, record);
  } else {
    // Descend by the FirstKeys; p is never 0, so no FirstKey changes.
    i1 = FindEntry(root, record, false);
    level1 = root->Entries.Children[i1];
    i2 = FindEntry(level1, record, false);
    level2 = level1->Entries.Children[i2];
    i3 = FindEntry(level2, record, false);
    leaf = level2->Entries.Children[i3];
    p = static_cast<std::int16_t>(FindEntry(leaf, record, true) + 1);
  }

  if (!PutIntoLeaf(leaf, p, record, ordinal)) return false;
  // A level is checked only when the level below it has just split.
  if (leaf->EntryCount < LeafSplitAt) return true;
  if (!SplitEntry(level2, i3, true)) return false;
  if (level2->EntryCount <= Level2MaxEntries) return true;
  if (!SplitEntry(level1, i2, false)) return false;
  if (level1->EntryCount <= Level1MaxEntries) return true;
  // The root only grows wider. Its 16-bit count would overflow only billions of records
  // beyond RecordCount, given the fill that splits guarantee.
  return SplitEntry(root, i1, false);
}

void EmitInOrder(TreeNode* root, RecordSlot* buffer) {
  std::int64_t n = 0;
  for (std::int16_t a = 0; a < root->EntryCount; ++a) {
    TreeNode* level1 = root->Entries.Children[a];
    for (std::int16_t b = 0; b < level1->EntryCount; ++b) {
      TreeNode* level2 = level1->Entries.Children[b];
      for (std::int16_t c = 0; c < level2->EntryCount; ++c) {
        TreeNode* leaf = level2->Entries.Children[c];
        // A leaf is empty only when the first insertion ran out of memory.
        if (leaf->EntryCount > 0) std::memcpy(buffer + n, leaf->Entries.Slots, leaf->EntryCount * sizeof(RecordSlot));
        n += leaf->EntryCount;
        // Each leaf goes back to the heap as soon as it is copied.
        std::free(leaf->Entries.Slots);
        std::free(leaf);
      }
      std::free(level2->Entries.Children);
      std::free(level2);
    }
    std::free(level1->Entries.Children);
    std::free(level1);
  }
  std::free(root->Entries.Children);
  std::free(root);
}

bool SortRecords(TreeNode* root, RecordSlot* buffer, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (!InsertRecord(root, buffer[i].Record, buffer[i].Ordinal)) {
      // The tree holds at most the i records before this one: buffer has room for them.
      EmitInOrder(root, buffer);
      return false;
    }
  }
  EmitInOrder(root, buffer);
  return true;
}
