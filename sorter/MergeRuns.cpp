// Merging sorted runs with a tournament (loser) tree, one comparison per level of the tree
// for every line written: the passes into fewer runs, and the last one into Keltrum.txt.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "LineCompare.h"
#include "MergeMode.h"
#include "TestHooks.h"
#include "Tuning.h"

MergePlan PlanMerge(std::uint64_t runCount, const MergeLayout& layout) {
  std::uint64_t limit = Tuning::MergeMaxFanIn;
  std::uint64_t byMemory = (layout.BlockBytes - layout.IoBytes) / Tuning::MergeMinRunBufferBytes;
  MergePlan plan;
  plan.FanIn = static_cast<std::uint32_t>(std::max<std::uint64_t>(2, std::min(limit, byMemory)));
  plan.Passes = 1;
  for (std::uint64_t runs = runCount; runs > plan.FanIn; runs = (runs + plan.FanIn - 1) / plan.FanIn) ++plan.Passes;
  return plan;
}

namespace {

// One run being read: its unread part of the runs file, and the buffer that holds the
// current line at Pos (Length bytes with its LF) and what follows it.
struct RunSource {
  std::uint64_t Next = 0;        // next runs file offset to read
  std::uint64_t End = 0;         // end of the run in the runs file
  std::uint64_t ReleasedTo = 0;  // space before this offset has been given back
  std::uint8_t* Buffer = nullptr;
  std::size_t Capacity = 0;  // bytes the buffer takes from reads; WordPadding follow
  std::size_t Fill = 0;
  std::size_t Pos = 0;
  std::size_t Length = 0;
  bool Done = false;
};

// Moves source to its next line, reading more of its run when the buffer holds no whole
// line any more; Done once the run is used up. False when a read failed.
bool NextLine(RunSource& source, SorterPlatform::RunsHandle runsFile, std::string& reason) {
  source.Pos += source.Length;
  for (;;) {
    const void* lf = std::memchr(source.Buffer + source.Pos, '\n', source.Fill - source.Pos);
    if (lf != nullptr) {
      source.Length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - (source.Buffer + source.Pos)) + 1;
      return true;
    }
    if (source.Next == source.End) {
      source.Done = true;
      source.Length = 0;
      SorterPlatform::ReleaseRunsSpace(runsFile, source.ReleasedTo, source.End - source.ReleasedTo);
      source.ReleasedTo = source.End;
      return true;
    }
    std::size_t kept = source.Fill - source.Pos;
    std::memmove(source.Buffer, source.Buffer + source.Pos, kept);
    source.Pos = 0;
    source.Fill = kept;
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.Capacity - kept, source.End - source.Next));
    if (!SorterPlatform::ReadRunsAt(runsFile, source.Next, source.Buffer + kept, want, reason)) return false;
    source.Next += want;
    source.Fill += want;
    if (source.Next - source.ReleasedTo >= Tuning::MergeReleaseStepBytes) {
      std::uint64_t bytes =
          (source.Next - source.ReleasedTo) / Tuning::MergeReleaseStepBytes * Tuning::MergeReleaseStepBytes;
      SorterPlatform::ReleaseRunsSpace(runsFile, source.ReleasedTo, bytes);
      source.ReleasedTo += bytes;
    }
  }
}

// The tournament over the sources' current lines. Node 0 holds the winner, nodes
// 1..k-1 the loser of the match played there; source s plays from leaf k + s.
struct LoserTree {
  std::vector<std::uint32_t> Node;
  std::vector<RunSource>* Sources = nullptr;
  const std::uint8_t* Block = nullptr;  // every source's buffer lies in it
  std::int32_t Direction = 1;           // -1 when descending: the greater line wins

  // True when source a's line goes out before source b's: a used-up run never does, and
  // of equal lines the lower source goes first.
  bool Beats(std::uint32_t a, std::uint32_t b) {
    const RunSource& x = (*Sources)[a];
    const RunSource& y = (*Sources)[b];
    if (x.Done) return false;
    if (y.Done) return true;
    std::uint64_t first = static_cast<std::uint64_t>(x.Buffer + x.Pos - Block);
    std::uint64_t second = static_cast<std::uint64_t>(y.Buffer + y.Pos - Block);
    std::int32_t order = CompareLines(first, second, Block, AllInternal) * Direction;
    return order < 0 || (order == 0 && a < b);
  }
};

// Plays every match once: the winner of each subtree moves up, the loser stays.
void BuildTree(LoserTree& tree) {
  const std::uint32_t k = static_cast<std::uint32_t>(tree.Sources->size());
  tree.Node.assign(k, 0);
  if (k == 1) return;
  std::vector<std::uint32_t> winner(2 * k);
  for (std::uint32_t s = 0; s < k; ++s) winner[k + s] = s;
  for (std::uint32_t n = k - 1; n >= 1; --n) {
    std::uint32_t a = winner[2 * n], b = winner[2 * n + 1];
    bool aWins = tree.Beats(a, b);
    winner[n] = aWins ? a : b;
    tree.Node[n] = aWins ? b : a;
  }
  tree.Node[0] = winner[1];
}

// After the winner's source has moved to its next line, replays its matches up the tree.
void ReplayWinner(LoserTree& tree) {
  const std::uint32_t k = static_cast<std::uint32_t>(tree.Node.size());
  std::uint32_t current = tree.Node[0];
  for (std::uint32_t n = (k + current) / 2; n >= 1; n /= 2) {
    if (tree.Beats(tree.Node[n], current)) std::swap(tree.Node[n], current);
  }
  tree.Node[0] = current;
}

}  // namespace

MergeFailure MergeRuns(const RunRecord* runs, std::size_t count, const MergeLayout& layout, bool descending,
                       SorterPlatform::RunsHandle runsFile, LineSink& sink, std::string& reason,
                       MergeProgress progress) {
  // The block after the write buffer is shared out equally among the runs.
  std::uint8_t* room = layout.Block + layout.IoBytes;
  std::uint64_t share = (layout.BlockBytes - layout.IoBytes) / count / 8 * 8;
  std::vector<RunSource> sources(count);
  for (std::size_t s = 0; s < count; ++s) {
    RunSource& source = sources[s];
    source.Next = runs[s].Offset;
    source.ReleasedTo = runs[s].Offset;
    source.End = runs[s].Offset + runs[s].Bytes;
    source.Buffer = room + s * share;
    source.Capacity = static_cast<std::size_t>(share - Tuning::WordPadding);
    if (!NextLine(source, runsFile, reason)) return MergeFailure::ReadFailed;
  }
  LoserTree tree;
  tree.Sources = &sources;
  tree.Block = layout.Block;
  tree.Direction = descending ? -1 : 1;
  BuildTree(tree);
  std::uint64_t written = 0;
  for (;;) {
    RunSource& best = sources[tree.Node[0]];
    if (best.Done) break;
    if (progress.Print != nullptr && written % Tuning::MergeProgressLines == 0)
      progress.Print(progress.Context, sink.Written);
    if (!PutLine(sink, best.Buffer + best.Pos, best.Length)) {
      reason = sink.Reason;
      return MergeFailure::WriteFailed;
    }
    ++written;
    if (!NextLine(best, runsFile, reason)) return MergeFailure::ReadFailed;
    ReplayWinner(tree);
  }
  if (!FlushSink(sink)) {
    reason = sink.Reason;
    return MergeFailure::WriteFailed;
  }
  return MergeFailure::None;
}

namespace {

// Bytes of runs[0..count) together: what merging them writes.
std::uint64_t BytesOf(const std::vector<RunRecord>& runs) {
  std::uint64_t bytes = 0;
  for (const RunRecord& record : runs) bytes += record.Bytes;
  return bytes;
}

// Merges runs[first..first + count) into sink, reporting a failed read or write; 0, or the
// exit code.
int MergeGroup(const SorterRun& run, MergeState& merge, std::size_t first, std::size_t count, LineSink& sink) {
  std::string reason;
  MergeFailure failure = MergeRuns(&merge.Runs[first], count, merge.Layout, run.Descending, merge.RunsFile, sink,
                                   reason, {PrintMergePass, &merge.Ticker});
  if (failure == MergeFailure::WriteFailed) return ReportWriteFailure(merge, sink);
  if (failure == MergeFailure::ReadFailed) return ReportRunsFileFailure(merge, "read", reason, ExitIoFailed);
  return 0;
}

// One pass that merges every group of FanIn consecutive runs into one new run at the end of
// the runs file; a group of one run waits for the next pass as it is. 0, or the exit code.
int MergePass(const SorterRun& run, MergeState& merge, std::uint32_t fanIn) {
  std::vector<RunRecord> merged;
  merge.Ticker.PassBytes = BytesOf(merge.Runs);
  merge.Ticker.PassDone = 0;
  LineSink& sink = merge.RunsSink;
  for (std::size_t first = 0; first < merge.Runs.size(); first += fanIn) {
    std::size_t count = std::min<std::size_t>(fanIn, merge.Runs.size() - first);
    if (count == 1) {
      merged.push_back(merge.Runs[first]);
      continue;
    }
    RunRecord record{sink.Offset, 0, 0};
    for (std::size_t s = first; s < first + count; ++s) record.Lines += merge.Runs[s].Lines;
    sink.Written = 0;
    if (int code = MergeGroup(run, merge, first, count, sink)) return code;
    record.Bytes = sink.Written;
    merge.Ticker.PassDone += record.Bytes;
    merged.push_back(record);
  }
  PrintPassClosing(merge.Ticker);
  merge.Runs = merged;
  return 0;
}

}  // namespace

int MergeIntoFewerRuns(SorterRun& run, MergeState& merge) {
  NumberBuffer number, other, third;
  merge.MergeStart = SuitePlatform::ClockMs();
  MergePlan plan = PlanMerge(merge.Runs.size(), merge.Layout);
  std::printf("Merging %s runs in %s %s, at most %s at a time ...\n", GroupDigits(merge.Runs.size(), number),
              GroupDigits(plan.Passes, other), plan.Passes == 1 ? "pass" : "passes",
              GroupDigits(std::min<std::uint64_t>(plan.FanIn, merge.Runs.size()), third));
  std::fflush(stdout);
  TestHooks::MergeStarting();
  merge.Ticker.Passes = plan.Passes;
  merge.Ticker.SpinnerCounter = 0;
  for (merge.Ticker.Pass = 1; merge.Runs.size() > plan.FanIn; ++merge.Ticker.Pass)
    if (int code = MergePass(run, merge, plan.FanIn)) return code;
  return 0;
}

int MergeIntoOutput(SorterRun& run, MergeState& merge) {
  LineSink out = OpenSink(merge, run.OutputFile);
  merge.Ticker.PassBytes = BytesOf(merge.Runs);
  merge.Ticker.PassDone = 0;
  if (int code = MergeGroup(run, merge, 0, merge.Runs.size(), out)) return code;
  PrintPassClosing(merge.Ticker);
  SorterPlatform::CloseRunsFile(merge.RunsFile);
  merge.RunsFileOpen = false;
  NumberBuffer number;
  std::printf("NumberOfMergeComparisons: %s\n", GroupDigits(NumberOfComparisons - merge.SortComparisons, number));
  PrintDumped(run.LineCount);
  return 0;
}
