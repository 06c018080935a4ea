// The merge mode's run: its phases in order, and what it gives back at the end.
#include <algorithm>

#include "MergeMode.h"
#include "TestHooks.h"
#include "Tuning.h"

namespace {

// Every phase of the mode in order; returns the exit code of the first that ends the run.
int RunMergePhases(SorterRun& run, MergeState& merge) {
  StartMergeThreads(merge);                                    // before the block takes the rest
  if (int code = TakeMergeBlock(run, merge)) return code;      // the block, cut for the chunks
  if (int code = SortChunksIntoRuns(run, merge)) return code;  // read, sorted, written as runs
  if (int code = ReportChunks(run, merge)) return code;        // lines, longest line, counters
  if (merge.OnlyChunk) return DumpOnlyChunk(run, merge);       // one chunk: written from memory
  if (int code = MergeIntoFewerRuns(run, merge)) return code;  // passes while runs exceed the fan-in
  if (int code = MergeIntoOutput(run, merge)) return code;     // the last pass, into Keltrum.txt
  return VerifyOutput(run, "Merge", merge.MergeStart);         // identity, size, input unchanged
}

}  // namespace

void StartMergeThreads(MergeState& merge) {
  // The threads come first, so that the block takes what is left after their stacks.
  SorterPlatform::LimitThreadStacks(Tuning::ThreadStackBytes);
  StartSortWorkers(merge.Workers, std::min(SorterPlatform::UsableProcessors(), Tuning::MaxThreads));
  merge.WorkersStarted = true;
}

void ReleaseMergeState(MergeState& merge) {
  if (merge.WorkersStarted) StopSortWorkers(merge.Workers);
  merge.WorkersStarted = false;
  SorterPlatform::CloseRunsFile(merge.RunsFile);
  merge.RunsFileOpen = false;
  SorterPlatform::ReleaseBacked(merge.Block);
  merge.Block = nullptr;
}

int RunMergeMode(SorterRun& run) {
  MergeState merge;
  int code = RunMergePhases(run, merge);
  ReleaseMergeState(merge);
  return code;
}
