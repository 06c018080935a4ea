// The benchmark's entry function: reads the records, times the tree's sort of them, checks
// the order and writes the result file.
#include <cstdlib>

#include "BenchPlatform.h"
#include "Quenlit.h"

namespace {

// Every slot of the run, read, sorted and written in place. It lives until the process
// ends and is never freed.
RecordSlot* RecordBuffer = nullptr;

// Prints the one-line usage text; a run without a file argument fails.
int PrintUsage() {
  std::printf("Usage: Quenlit recordfile (sorts its first %d records of %d bytes into %s)\n", RecordCount,
              static_cast<int>(RecordLength), ResultFileName);
  return ExitFailure;
}

// Prints the open-error line for the file named name and returns exitCode.
int OpenFailure(const char* name, int exitCode) {
  std::printf("Error: file %s, unable to open.\n", name);
  return exitCode;
}

// Prints that memory for what ran out could not be had; the run fails.
int MemoryFailure(const char* what) {
  std::printf("Error: not enough memory for %s.\n", what);
  return ExitFailure;
}

// Prints where the order check failed; a result out of order fails the run.
int ReportUnsorted(std::int32_t index) {
  std::printf("Quenlit: not properly sorted at index %d.\n", index);
  return ExitFailure;
}

// Prints the time line: count records sorted between clock readings t1 and t2.
void ReportSorted(std::int32_t count, std::int32_t t1, std::int32_t t2) {
  std::int64_t span = static_cast<std::int64_t>(t2) - static_cast<std::int64_t>(t1);
  std::printf("Quenlit: sorted %d elements in %d clocks.\n", count, static_cast<int>(span));
}

// A buffer of count uninitialised slots, or nullptr when memory runs out.
RecordSlot* AllocateRecordBuffer(std::int32_t count) {
  return static_cast<RecordSlot*>(std::malloc(static_cast<std::size_t>(count) * sizeof(RecordSlot)));
}

}  // namespace

int QuenlitMain(int argc, char** argv, std::int32_t recordCount) {
  if (argc < 2) return PrintUsage();                                                    // arguments
  const char* inputName = argv[1];
  std::FILE* input = std::fopen(inputName, "rb");                                      // input file
  if (input == nullptr) return OpenFailure(inputName, ExitInputNotOpenable);
  RecordBuffer = AllocateRecordBuffer(recordCount);                                     // record buffer
  if (RecordBuffer == nullptr) return MemoryFailure("the record buffer");
  std::int32_t found = ReadRecords(input, RecordBuffer, recordCount);                  // read records
  if (!AcceptRecords(inputName, RecordBuffer, found, recordCount)) return ExitFailure;  // refuse non-record files
  TreeNode* root = CreateNode();                                                        // tree root
  if (root == nullptr) return MemoryFailure("the tree");
  std::int32_t t1 = BenchPlatform::ClockMs();                                           // first clock
  if (!SortRecords(root, RecordBuffer, recordCount)) return MemoryFailure("the tree");  // insert, emit, free
  std::int32_t t2 = BenchPlatform::ClockMs();                                           // second clock
  std::int32_t unsorted = FindUnsortedIndex(RecordBuffer, recordCount);                 // order check
  if (unsorted != 0) return ReportUnsorted(unsorted);
  ReportSorted(recordCount, t1, t2);                                                    // time line
  std::fclose(input);                                                                   // close input
  return WriteResultFile(RecordBuffer, recordCount);                                    // result file
}
