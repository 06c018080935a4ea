// The merge mode's run: its phases in order, and what it gives back at the end.
#include <algorithm>

#include "MergeMode.h"
#include "SuitePlatform.h"
#include "Tuning.h"

namespace {

// Every phase of the mode in order; returns the exit code of the first that ends the run.
int RunMergePhases(SorterRun& run, MergeState& merge) {
  StartMergeThreads(merge);                                          // before the block takes the rest
  if (int code = TakeMergeBlock(run, merge)) return code;            // the block, cut for the chunks
  if (int code = SortChunksIntoRuns(run, merge)) return code;        // read, sorted, written as runs
  if (int code = ReportChunks(run, merge)) return code;              // lines, longest line, counters
  if (merge.OneChunk) return DumpOnlyChunk(run, merge);              // one chunk: written from memory
  if (int code = MergeIntoFewerRuns(run, merge)) return code;        // passes while runs exceed the fan-in
  if (int code = MergeIntoOutput(run, merge)) return code;           // the last pass, into Keltrum.txt
  return PublishMergeOutput(run, merge, "Merge", merge.MergeStart);  // size, input unchanged, put in place
}

}  // namespace

void StartMergeThreads(MergeState& merge) {
  // The threads come first, so that the block takes what is left after their stacks.
  SorterPlatform::LimitThreadStacks(Tuning::ThreadStackBytes);
  StartWorkerPool(merge.Pool, std::min(SuitePlatform::UsableProcessors(), Tuning::MaxThreads));
  merge.PoolStarted = true;
}

void ReleaseMergeState(MergeState& merge) {
  if (merge.PoolStarted) StopWorkerPool(merge.Pool);
  merge.PoolStarted = false;
  CloseRuns(merge.RunsFile);
  SorterPlatform::ReleaseBacked(merge.Block);
  merge.Block = nullptr;
}

int RunMergeMode(SorterRun& run) {
  auto merge = std::make_unique<MergeState>();
  merge->Unique = run.Sorting == SortMode::Unique;
  int code = RunMergePhases(run, *merge);
  ReleaseMergeState(*merge);
  return code;
}
