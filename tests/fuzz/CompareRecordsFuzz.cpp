// Fuzz target: CompareRecords on arbitrary 130-byte records, with or without an LF, at
// every alignment, against the byte-by-byte definition; the order must be antisymmetric
// and transitive. Each record lies at the end of an allocation of its own that ends with
// its last byte, so a word read past a record shows under the address sanitizer.
//
// Input: a layout byte (the three alignments), a filler byte, then the bytes of three
// records back to back; records that the input does not fill are completed with the filler.
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "RecordOrder.h"

namespace {

// Unsigned bytes from index 0; a difference decides; equal bytes that are LF, or the end
// of the records, mean equal keys.
int ReferenceCompare(const unsigned char* a, const unsigned char* b) {
  for (std::size_t k = 0; k < RecordLength; ++k) {
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    if (b[k] == '\n') return 0;
  }
  return 0;
}

struct PlacedRecord {
  std::unique_ptr<unsigned char[]> Block;
  const unsigned char* Bytes;
};

// A copy of record at offset lead of a block of exactly lead + RecordLength bytes.
PlacedRecord Place(const std::string& record, std::size_t lead) {
  PlacedRecord placed{std::unique_ptr<unsigned char[]>(new unsigned char[lead + RecordLength]), nullptr};
  std::memset(placed.Block.get(), 0xAA, lead);
  std::memcpy(placed.Block.get() + lead, record.data(), RecordLength);
  placed.Bytes = placed.Block.get() + lead;
  return placed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzSupport::ByteReader reader(data, size);
  std::uint8_t layout = reader.Byte();
  char filler = static_cast<char>(reader.Byte());
  std::string bytes = reader.Rest();
  bytes.resize(3 * RecordLength, filler);
  PlacedRecord records[3] = {Place(bytes.substr(0, RecordLength), layout & 7),
                             Place(bytes.substr(RecordLength, RecordLength), (layout >> 3) & 7),
                             Place(bytes.substr(2 * RecordLength, RecordLength), (layout >> 6) & 3)};
  int order[3][3];
  for (int x = 0; x < 3; ++x) {
    for (int y = 0; y < 3; ++y) {
      order[x][y] = CompareRecords(records[x].Bytes, records[y].Bytes);
      FUZZ_CHECK(order[x][y] == ReferenceCompare(records[x].Bytes, records[y].Bytes));
    }
  }
  for (int x = 0; x < 3; ++x) {
    FUZZ_CHECK(order[x][x] == 0);
    for (int y = 0; y < 3; ++y) {
      FUZZ_CHECK(order[x][y] == -order[y][x]);
      for (int z = 0; z < 3; ++z) {
        if (order[x][y] <= 0 && order[y][z] <= 0) FUZZ_CHECK(order[x][z] <= 0);
      }
    }
  }
  return 0;
}
