// Fuzz target: the tree of sorted arrays under arbitrary insertion sequences. Halfway and
// at the end the tree must meet its invariants (fill bounds, FirstKeys, slots in order with
// equal keys in insertion order); EmitInOrder must then give the stable sort of the records
// (a std::stable_sort of the same records) into a buffer of exactly that many slots and free
// every node, which the leak check of the fuzz run confirms.
//
// Input: a flags byte, a 16-bit count selector, then key material. Record i takes a key of
// 1 to 6 bytes from the key material (an LF in it ends the key early), an LF, and a tail
// that differs from record to record; with flag 1 a record whose key material starts with
// byte 0 gets no LF at all, so its key is all of its 130 bytes. Flags 2 and 4 put the
// records into ascending or descending order before they are inserted, the shapes that
// split every level fastest. Without flag 8 an input has at most 300 records, which keeps
// most runs short; with it up to MaxRecords, enough for level-2 splits.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "RecordTree.h"

namespace {

// Bounds on the records of one input: a level-2 node splits after 129 leaves of 32 or more
// slots, so MaxRecords reaches that split; most inputs stay below SmallRecords.
constexpr std::size_t MaxRecords = 4500;
constexpr std::size_t SmallRecords = 300;

std::string_view KeyOf(const unsigned char* record) {
  const void* lf = std::memchr(record, '\n', RecordLength);
  std::size_t length = lf == nullptr ? RecordLength : static_cast<const unsigned char*>(lf) - record + 1;
  return {reinterpret_cast<const char*>(record), length};
}

std::vector<std::string> MakeRecords(const std::string& material, std::size_t count, bool withoutLf) {
  std::vector<std::string> records;
  const std::size_t n = material.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = (i * 7 + i / 5) % n;
    std::size_t length = 1 + static_cast<unsigned char>(material[(i * 3) % n]) % 6;
    std::string record(RecordLength, '\0');
    std::size_t k = 0;
    for (; k < length; ++k) record[k] = material[(at + k) % n];
    bool open = withoutLf && material[at] == '\0';
    if (!open) record[k++] = '\n';
    // The tail: different for each record, so equal keys can be told apart when emitted.
    for (std::size_t t = 0; k < RecordLength; ++k, ++t) {
      char c = static_cast<char>((i >> (8 * (t % 3))) + t);
      record[k] = open && c == '\n' ? 'T' : c;
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Depth of the leaves below a node of level depth, and the fill bounds of each level.
constexpr int LeafDepth = 3;
constexpr int MaxEntries[4] = {32767, Level1MaxEntries, Level2MaxEntries, LeafSplitAt - 1};

const TreeNode* FirstLeaf(const TreeNode* node, int depth) {
  for (; depth < LeafDepth; ++depth) node = node->Entries.Children[0];
  return node;
}

// Checks the invariants of a tree that holds count records whose Ordinals are their
// insertion order; aborts through FUZZ_CHECK on the first violation.
void CheckTree(const TreeNode* root, std::size_t count) {
  std::vector<const TreeNode*> level{root};
  for (int depth = 0; depth <= LeafDepth; ++depth) {
    std::vector<const TreeNode*> below;
    for (const TreeNode* node : level) {
      FUZZ_CHECK(node->EntryCount >= 1 && node->EntryCount <= MaxEntries[depth]);
      FUZZ_CHECK(std::memcmp(node->FirstKey, FirstLeaf(node, depth)->Entries.Slots[0].Record, RecordLength) == 0);
      if (depth < LeafDepth)
        below.insert(below.end(), node->Entries.Children, node->Entries.Children + node->EntryCount);
    }
    if (depth < LeafDepth) level = below;
  }
  std::size_t slots = 0;
  const RecordSlot* previous = nullptr;
  for (const TreeNode* leaf : level) {
    for (int s = 0; s < leaf->EntryCount; ++s, ++slots) {
      const RecordSlot* slot = &leaf->Entries.Slots[s];
      if (previous != nullptr) {
        std::string_view before = KeyOf(previous->Record), after = KeyOf(slot->Record);
        FUZZ_CHECK(before <= after);
        if (before == after) FUZZ_CHECK(previous->Ordinal < slot->Ordinal);
      }
      previous = slot;
    }
  }
  FUZZ_CHECK(slots == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzSupport::ByteReader reader(data, size);
  std::uint8_t flags = reader.Byte();
  std::size_t count = 1 + reader.Word() % (flags & 8 ? MaxRecords : SmallRecords);
  std::string material = reader.Rest();
  if (material.empty()) material.push_back('a');
  std::vector<std::string> records = MakeRecords(material, count, flags & 1);
  auto byKey = [](const std::string& x, const std::string& y) {
    return KeyOf(reinterpret_cast<const unsigned char*>(x.data())) <
           KeyOf(reinterpret_cast<const unsigned char*>(y.data()));
  };
  if (flags & 2) std::stable_sort(records.begin(), records.end(), byKey);
  if (flags & 4) std::reverse(records.begin(), records.end());

  TreeNode* root = CreateNode();
  FUZZ_CHECK(root != nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    // Each record in an allocation of exactly its size: the tree must copy it, not overread.
    std::unique_ptr<unsigned char[]> record(new unsigned char[RecordLength]);
    std::memcpy(record.get(), records[i].data(), RecordLength);
    FUZZ_CHECK(InsertRecord(root, record.get(), static_cast<std::int32_t>(i)));
    if (i + 1 == count / 2 || i + 1 == count) CheckTree(root, i + 1);
  }

  std::unique_ptr<RecordSlot[]> buffer(new RecordSlot[count]);
  EmitInOrder(root, buffer.get());
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return byKey(records[x], records[y]); });
  for (std::size_t k = 0; k < count; ++k) {
    FUZZ_CHECK(buffer[k].Ordinal == static_cast<std::int32_t>(order[k]));
    FUZZ_CHECK(std::memcmp(buffer[k].Record, records[order[k]].data(), RecordLength) == 0);
  }
  return 0;
}
