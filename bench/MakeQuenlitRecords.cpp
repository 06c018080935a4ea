// MakeQuenlitRecords: writes a seeded record file for Quenlit.
//
//   MakeQuenlitRecords recordfile [recordcount [seed]]
//
// recordcount (default RecordCount) records of RecordLength bytes, back to back, each with
// an LF among its bytes: the key runs up to that first LF, the bytes after it are the tail.
// The same count and seed always give the same file; the first N records of a file are the
// same for every count of at least N. Exit code 0 once written, 1 on a bad command line
// (one usage line) or when the file cannot be written.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "BenchTuning.h"
#include "RecordGenerator.h"

namespace {

// Record counts above this do not fit Quenlit's 32-bit ordinals.
constexpr std::uint64_t MaxRecordCount = 2147483647;
constexpr std::uint64_t DefaultSeed = 1;

// Reads text as a decimal number from 0 to limit, digits only; false for anything else
// (empty, a sign, blanks, other characters, or too large).
bool ParseDecimal(const char* text, std::uint64_t limit, std::uint64_t& value) {
  if (*text == '\0') return false;
  value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
    if (value > (limit - digit) / 10) return false;  // value * 10 + digit would exceed limit
    value = value * 10 + digit;
  }
  return true;
}

// Prints the one usage line and gives the exit code of a bad command line.
int Usage() {
  std::printf(
      "Usage: MakeQuenlitRecords recordfile [recordcount [seed]]  (recordcount 1 to %llu, default %d; seed default %llu)\n",
      static_cast<unsigned long long>(MaxRecordCount), RecordCount, static_cast<unsigned long long>(DefaultSeed));
  return 1;
}

// The entry function: checks the command line, writes the file, reports it.
int MakeQuenlitRecordsMain(int argc, char** argv) {
  if (argc < 2 || argc > 4 || argv[1][0] == '\0') return Usage();
  std::uint64_t count = RecordCount;
  std::uint64_t seed = DefaultSeed;
  if (argc > 2 && (!ParseDecimal(argv[2], MaxRecordCount, count) || count == 0)) return Usage();
  if (argc > 3 && !ParseDecimal(argv[3], UINT64_MAX, seed)) return Usage();

  if (!RecordGen::WriteRecordFile(argv[1], seed, count)) {
    std::printf("MakeQuenlitRecords: cannot write %s.\n", argv[1]);
    return 1;
  }
  std::printf("MakeQuenlitRecords: wrote %llu records of %d bytes (%llu bytes, seed %llu) to %s.\n",
              static_cast<unsigned long long>(count), static_cast<int>(RecordLength),
              static_cast<unsigned long long>(count * RecordLength), static_cast<unsigned long long>(seed), argv[1]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return MakeQuenlitRecordsMain(argc, argv); }
