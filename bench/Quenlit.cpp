// The benchmark's entry function: reads the records, times the tree's sort of them, checks
// the order and writes the result file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchPlatform.h"
#include "Quenlit.h"
#include "RecordFile.h"
#include "RecordOrder.h"
#include "RecordTree.h"
#include "SuitePlatform.h"

namespace {

// What the entry function holds from the moment it is obtained to the end of the run.
struct QuenlitRun {
  std::FILE* Input = nullptr;          // the record file, closed once its records are read
  std::intptr_t InputHandle = -1;      // the system's open file under Input
  ResultHold Result;                   // the result file, locked from the start of the run
  RecordSlot* RecordBuffer = nullptr;  // every slot of the run, read, sorted and written in place
};

// Closes and frees what run still holds, then returns exitCode: the end of every run.
int EndRun(QuenlitRun& run, int exitCode) {
  if (run.Input != nullptr) std::fclose(run.Input);
  ReleaseResultFile(run.Result);
  std::free(run.RecordBuffer);
  run.Input = nullptr;
  run.RecordBuffer = nullptr;
  return exitCode;
}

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

// Prints that the input is the result file, which writing the result would destroy.
int RefuseResultAsInput(const char* name) {
  std::printf("Error: file %s is the result file %s itself; refusing to overwrite it.\n", name, ResultFileName);
  return ExitFailure;
}

// Prints that another run holds the result file, which this run would overwrite.
int RefuseResultInUse() {
  std::printf("Error: file %s is in use by another run; refusing to overwrite it.\n", ResultFileName);
  return ExitFailure;
}

// Opens the record file named name into run, refusing what is not a regular file (a FIFO, a
// pipe, a device) and the result file itself; returns 0 or the exit code of the refusal.
int OpenInput(QuenlitRun& run, const char* name) {
  switch (BenchPlatform::OpenRecordFile(name, run.Input, run.InputHandle)) {
    case BenchPlatform::InputOpening::Opened:
      break;
    case BenchPlatform::InputOpening::NotOpenable:
      return OpenFailure(name, ExitInputNotOpenable);
    case BenchPlatform::InputOpening::NotRegular:
      std::printf("Error: file %s is not a regular file; refusing to read it.\n", name);
      return ExitFailure;
  }
  if (SuitePlatform::IsSameFile(run.InputHandle, ResultFileName)) return RefuseResultAsInput(name);
  return 0;
}

// Takes the result file's lock before the records are read and sorted, so that a second
// run learns at once that another holds it; returns 0 or the exit code of the refusal.
int HoldResult(QuenlitRun& run) {
  HoldResultFile(run.Result);
  return run.Result.Opening == SuitePlatform::OutputOpening::InUse ? RefuseResultInUse() : 0;
}

// Prints why the result file was not written whole, if it was not, and returns the run's
// exit code; reason is the system's error number of a write that failed (0: none given).
int ReportResultWriting(ResultWriting writing, int reason) {
  switch (writing) {
    case ResultWriting::Written:
      return ExitSuccess;
    case ResultWriting::NotCreatable:
      return OpenFailure(ResultFileName, ExitResultNotCreatable);
    case ResultWriting::InUse:
      return RefuseResultInUse();
    case ResultWriting::NotWhole:
      break;
  }
  std::printf("Error: file %s could not be written whole: %s.\n", ResultFileName,
              reason != 0 ? std::strerror(reason) : "short write");
  return ExitResultNotWritten;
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

// Closes the record file once every record has been read from it, so that the result file
// may replace it.
void CloseInput(QuenlitRun& run) {
  std::fclose(run.Input);
  run.Input = nullptr;
}

}  // namespace

int QuenlitMain(int argc, char** argv, std::int32_t recordCount) {
  QuenlitRun run;
  int writeError = 0;
  SuitePlatform::OpenClosedStandardStreams();  // descriptors 0 to 2
  SuitePlatform::ReportFailedWrites();         // a file size limit or a closed console: errors, not the end
  if (argc < 2) return PrintUsage();           // arguments
  const char* inputName = argv[1];
  if (int code = OpenInput(run, inputName)) return EndRun(run, code);  // input file
  if (int code = HoldResult(run)) return EndRun(run, code);            // result file locked, not yet cut
  run.RecordBuffer = AllocateRecordBuffer(recordCount);                // record buffer
  if (run.RecordBuffer == nullptr) return EndRun(run, MemoryFailure("the record buffer"));
  std::int32_t found = ReadRecords(run.Input, run.RecordBuffer, recordCount);  // read records
  if (!AcceptRecords(inputName, run.RecordBuffer, found, recordCount)) return EndRun(run, ExitFailure);
  TreeNode* root = CreateNode();  // tree root
  if (root == nullptr) return EndRun(run, MemoryFailure("the tree"));
  std::int32_t t1 = SuitePlatform::ClockMs();  // first clock
  if (!SortRecords(root, run.RecordBuffer, recordCount)) return EndRun(run, MemoryFailure("the tree"));
  std::int32_t t2 = SuitePlatform::ClockMs();                                // second clock
  std::int32_t unsorted = FindUnsortedIndex(run.RecordBuffer, recordCount);  // order check
  if (unsorted != 0) return EndRun(run, ReportUnsorted(unsorted));
  ReportSorted(recordCount, t1, t2);                                                               // time line
  CloseInput(run);                                                                                 // close input
  ResultWriting writing = WriteResultFile(run.Result, run.RecordBuffer, recordCount, writeError);  // result file
  return EndRun(run, ReportResultWriting(writing, writeError));                                    // free the buffer
}
