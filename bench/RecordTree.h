// The tree of sorted arrays: a root, two levels of inner nodes and a level of leaves that
// hold the record slots by value. Records go in one at a time and come out in order.
#pragma once

#include <cstdint>

#include "BenchTuning.h"

// The element that is sorted: a record as read and its 0-based position in the input.
struct RecordSlot {
  unsigned char Record[RecordLength];  // key: the bytes up to and including the first LF
  std::int32_t Ordinal;                // carried with the record, never compared
};

// One node of any level. Always created zero-filled; Entries always holds exactly
// EntryCount elements.
struct TreeNode {
  unsigned char FirstKey[RecordLength];  // Record of the first slot of the first leaf below
  std::int16_t EntryCount;               // number of elements in Entries
  union {
    TreeNode** Children;  // root and inner nodes: the child nodes in order
    RecordSlot* Slots;    // leaf: the slots in ascending order
  } Entries;
};

// A zero-filled node, or nullptr when memory runs out.
TreeNode* CreateNode();

// Index of the last entry of node whose key is not greater than record (ties go right).
// Assumes at least one entry and that entry 0's key is not greater than record. The key of
// an entry is the slot's Record in a leaf (isLeaf), the child's FirstKey otherwise.
std::int16_t FindEntry(const TreeNode* node, const unsigned char* record, bool isLeaf);

// Splits child index of parent into two nodes: the child keeps the lower half (the larger
// one for an odd count) and a new node right after it takes the rest. childIsLeaf tells
// whether the child holds slots. Returns false, leaving the tree as it was, when memory
// runs out.
bool SplitEntry(TreeNode* parent, std::int16_t index, bool childIsLeaf);

// Inserts a copy of record's RecordLength bytes with ordinal, after any equal records
// already held, and splits the nodes that overflow. The tree keeps no reference to record.
// Returns false when memory runs out; the tree then still holds every record inserted
// before, can be emitted and freed, but may no longer meet its fill bounds.
bool InsertRecord(TreeNode* root, const unsigned char* record, std::int32_t ordinal);

// Copies every slot held, in ascending order, to buffer from slot 0 on, and frees every
// node and array of the tree, root included. Buffer must have room for every slot.
void EmitInOrder(TreeNode* root, RecordSlot* buffer);

// Sorts buffer's first count slots through the tree held by root: inserts them in buffer
// order, then emits them back in ascending order, which frees the tree. Returns false when
// memory runs out; the tree is freed then too and buffer's contents are undefined.
bool SortRecords(TreeNode* root, RecordSlot* buffer, std::int32_t count);
