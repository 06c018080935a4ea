// The peers Quenlit is measured against, on the same record file and the same RecordSlots
// ordered by the same CompareRecords, plus the generator of that file.
//
//   QuenlitPeers make FILE [COUNT] [SEED]   writes COUNT (RecordCount) generated records
//   QuenlitPeers stable_sort FILE           std::stable_sort of the slots
//   QuenlitPeers multiset FILE              std::multiset insertion, ordered copy-out, release
//
// A peer reads RecordCount records as Quenlit does, times its sort alone, checks the order,
// and, when a Quenlit_ResultantFile.txt lies in the current directory, checks that its own
// result is byte for byte the same. It prints one line "peer=NAME records=N ms=T check=..."
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "RecordFile.h"
#include "RecordGenerator.h"
#include "RecordOrder.h"

namespace {

// Orders slots as Quenlit's tree does; std::multiset inserts an equal slot after the ones
// present and std::stable_sort keeps equal slots in input order, as the tree does.
struct SlotLess {
  bool operator()(const RecordSlot& a, const RecordSlot& b) const { return CompareRecords(a.Record, b.Record) < 0; }
};

// Milliseconds of a steady clock.
double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "same", "differs at record N", or "no result file" for Quenlit's result in the current
// directory against slots.
std::string CompareWithQuenlit(const std::vector<RecordSlot>& slots) {
  std::FILE* result = std::fopen(ResultFileName, "rb");
  if (result == nullptr) return "no-result-file";
  unsigned char record[RecordLength];
  std::string verdict = "same";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (std::fread(record, RecordLength, 1, result) != 1 || std::memcmp(record, slots[i].Record, RecordLength) != 0) {
      verdict = "differs-at-" + std::to_string(i);
      break;
    }
  }
  std::fclose(result);
  return verdict;
}

// Reads RecordCount slots from path as Quenlit does; false when the file is short.
bool LoadSlots(const char* path, std::vector<RecordSlot>& slots) {
  std::FILE* input = std::fopen(path, "rb");
  if (input == nullptr) return false;
  slots.resize(RecordCount);
  std::int32_t found = ReadRecords(input, slots.data(), RecordCount);
  std::fclose(input);
  return found == RecordCount;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("Usage: QuenlitPeers {make FILE [COUNT] [SEED] | stable_sort FILE | multiset FILE}\n");
    return 1;
  }
  std::string mode = argv[1];
  if (mode == "make") {
    std::size_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : RecordCount;
    std::uint64_t seed = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1;
    return RecordGen::WriteRecordFile(argv[2], seed, count) ? 0 : 1;
  }

  std::vector<RecordSlot> slots;
  if (!LoadSlots(argv[2], slots)) {
    std::printf("cannot read %d records from %s\n", RecordCount, argv[2]);
    return 1;
  }
  double start = NowMs();
  if (mode == "stable_sort") {
    std::stable_sort(slots.begin(), slots.end(), SlotLess());
  } else if (mode == "multiset") {
    // Insertion, ordered copy back into the same slots, and release: the span Quenlit times.
    auto* tree = new std::multiset<RecordSlot, SlotLess>();
    for (const RecordSlot& slot : slots) tree->insert(slot);
    std::size_t n = 0;
    for (const RecordSlot& slot : *tree) slots[n++] = slot;
    delete tree;
  } else {
    std::printf("unknown peer %s\n", mode.c_str());
    return 1;
  }
  double ms = NowMs() - start;
  std::int32_t unsorted = FindUnsortedIndex(slots.data(), RecordCount);
  std::string check = unsorted != 0 ? "unsorted-at-" + std::to_string(unsorted) : CompareWithQuenlit(slots);
  std::printf("peer=%s records=%d ms=%.0f check=%s\n", mode.c_str(), RecordCount, ms, check.c_str());
  return check == "same" || check == "no-result-file" ? 0 : 1;
}
