// The checker's entry function: one line per phase, in the order they run.
#include "Checker.h"
#include "SuitePlatform.h"

int RunChecker(int argc, char** argv) {
  CheckOptions options;
  CheckedFile input, sorted;
  FileTally inputTally, sortedTally;
  if (!ReadCommandLine(argc, argv, options)) return PrintUsage(stdout);  // banner and usage line
  if (!OpenCheckedFile(options.InputPath, input)) return ExitBadUse;     // INPUT, a regular file
  if (!OpenCheckedFile(options.SortedPath, sorted)) return ExitBadUse;   // SORTED, a regular file
  unsigned workers = WorkerCount();                                      // threads of the affinity mask
  ScanRules order{true, options.Descend, options.Unique};
  if (!ScanFile(sorted, order, workers, sortedTally)) return ExitBadUse;  // SORTED: order, count, hashes
  if (sortedTally.FirstDisorder.Found) return PrintVerdict(options, inputTally, sortedTally);  // out of order
  if (!ScanFile(input, ScanRules{}, workers, inputTally)) return ExitBadUse;                   // INPUT: count, hashes
  CheckerPlatform::CloseFile(input.Handle);
  CheckerPlatform::CloseFile(sorted.Handle);
  return PrintVerdict(options, inputTally, sortedTally);  // the verdict and its exit code
}

bool OpenCheckedFile(const char* path, CheckedFile& file) {
  std::string reason;
  file.Path = path;
  switch (CheckerPlatform::OpenForReading(path, file.Handle, file.Size, reason)) {
    case CheckerPlatform::Opening::Opened:
      return true;
    case CheckerPlatform::Opening::Failed:
      std::printf("KeltrumCheck: Can't open file '%s': %s.\n", path, reason.c_str());
      return false;
    case CheckerPlatform::Opening::NotRegular:
      break;
  }
  std::printf("KeltrumCheck: Can't check file '%s': it is not a regular file (a pipe, FIFO or device).\n", path);
  return false;
}

unsigned WorkerCount() {
  unsigned processors = SuitePlatform::UsableProcessors();
  return processors < MaxWorkers ? processors : MaxWorkers;
}
