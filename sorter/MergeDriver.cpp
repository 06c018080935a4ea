// The merge mode's run: the block, the chunks sorted into runs, the merge passes, the
// dump's verification, and every console line of the mode.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "MergeMode.h"
#include "Progress.h"
#include "Tuning.h"

namespace {

// What the runs file is called in messages: it has no name of its own.
constexpr const char* RunsFileText = "the runs file beside 'Keltrum.txt'";

// Everything the mode holds that must be given back however the run ends.
struct MergeResources {
  std::uint8_t* Block = nullptr;
  SortWorkers Workers;
  bool WorkersStarted = false;
  SorterPlatform::RunsHandle RunsFile;
};

void ReleaseMergeResources(MergeResources& held) {
  if (held.WorkersStarted) StopSortWorkers(held.Workers);
  held.WorkersStarted = false;
  SorterPlatform::CloseRunsFile(held.RunsFile);
  SorterPlatform::ReleaseBacked(held.Block);
  held.Block = nullptr;
}

// State of the self-overwriting progress lines.
struct Ticker {
  int SpinnerCounter = 0;
  bool LineOpen = false;  // a progress line is shown without its line end
  std::uint64_t InputSize = 0;
  std::uint64_t ChunkNumber = 0;
  const Chunk* Current = nullptr;  // the chunk being sorted or written
  std::uint64_t NextReadMark = 0;  // input offset of the next reading line
  std::uint32_t Pass = 0;
  std::uint32_t Passes = 0;
  std::uint64_t PassBytes = 0;  // bytes a merge pass writes in all
  std::uint64_t PassDone = 0;   // bytes of this pass's earlier merges
};

// x out of n as the progress lines show it; 0 when n is 0.
std::uint64_t PercentOf(std::uint64_t x, std::uint64_t n) { return n == 0 ? 0 : Percentage(std::min(x, n), n); }

// "| Chunk: 3; Sorting; Done >41% ...\r": the chunk's stage, and how far into the input it is.
void PrintChunkStage(Ticker& ticker, const char* stage, std::uint64_t inputDone) {
  NumberBuffer chunk, percent;
  std::printf("%s Chunk: %s; %s; Done >%s%% ...\r", Spinner[ticker.SpinnerCounter % 4],
              GroupDigits(ticker.ChunkNumber, chunk), stage,
              GroupDigitsField(PercentOf(inputDone, ticker.InputSize), percent) + PercentView);
  ticker.SpinnerCounter = ticker.SpinnerCounter % 4 + 1;
  ticker.LineOpen = true;
  std::fflush(stdout);
}

// Ends a progress line that a message is about to follow.
void EndProgressLine(Ticker& ticker) {
  if (ticker.LineOpen) std::printf("\n");
  ticker.LineOpen = false;
}

void PrintReading(void* context, std::uint64_t fileOffset) {
  Ticker& ticker = *static_cast<Ticker*>(context);
  if (fileOffset < ticker.NextReadMark) return;
  ticker.NextReadMark = fileOffset + Tuning::MergeReadProgressBytes;
  PrintChunkStage(ticker, "Reading", fileOffset);
}

void PrintSorting(void* context, std::uint64_t progressCount) {
  Ticker& ticker = *static_cast<Ticker*>(context);
  const Chunk& chunk = *ticker.Current;
  double share =
      static_cast<double>(chunk.Bytes) * static_cast<double>(progressCount) / static_cast<double>(chunk.Lines);
  PrintChunkStage(ticker, "Sorting", chunk.FileOffset + static_cast<std::uint64_t>(share));
}

void PrintWriting(void* context, std::uint64_t lineNumber) {
  Ticker& ticker = *static_cast<Ticker*>(context);
  const Chunk& chunk = *ticker.Current;
  double share =
      static_cast<double>(chunk.Bytes) * static_cast<double>(lineNumber - 1) / static_cast<double>(chunk.Lines);
  PrintChunkStage(ticker, "Writing", chunk.FileOffset + static_cast<std::uint64_t>(share));
}

// "| Pass: 1 of 2; Done >37% ...\r"
void PrintMerging(void* context, std::uint64_t bytesWritten) {
  Ticker& ticker = *static_cast<Ticker*>(context);
  NumberBuffer pass, passes, percent;
  std::printf("%s Pass: %s of %s; Done >%s%% ...\r", Spinner[ticker.SpinnerCounter % 4], GroupDigits(ticker.Pass, pass),
              GroupDigits(ticker.Passes, passes),
              GroupDigitsField(PercentOf(ticker.PassDone + bytesWritten, ticker.PassBytes), percent) + PercentView);
  ticker.SpinnerCounter = ticker.SpinnerCounter % 4 + 1;
  ticker.LineOpen = true;
  std::fflush(stdout);
}

void PrintPassClosing(Ticker& ticker) {
  NumberBuffer pass, passes;
  std::printf("%s Pass: %s of %s; Done: 100%% ...\n", Spinner[ticker.SpinnerCounter % 4],
              GroupDigits(ticker.Pass, pass), GroupDigits(ticker.Passes, passes));
  ticker.LineOpen = false;
}

void PrintDumpLine(void* context, std::uint64_t k) {
  Ticker& ticker = *static_cast<Ticker*>(context);
  PrintDumpProgress(ticker.SpinnerCounter, k, ticker.Current->Lines);
  ticker.LineOpen = true;
}

// Obtains the block: the size asked for, or else the largest whole number of megabytes
// down to the smallest accepted that the machine can back. nullptr when none can be had.
std::uint8_t* AllocateBlock(std::int64_t requestedBytes, std::uint64_t& blockBytes) {
  std::int64_t requestedMegabytes = requestedBytes >> 20;
  std::printf("Allocating %" PRId64 "MB block ... ", requestedMegabytes);
  void* block = SorterPlatform::AllocateBacked(static_cast<std::uint64_t>(requestedBytes));
  if (block != nullptr) {
    std::printf("OK!\n");
    blockBytes = static_cast<std::uint64_t>(requestedBytes);
    return static_cast<std::uint8_t*>(block);
  }
  // Invariant: lo megabytes can be had (when found) and hi + 1 cannot.
  std::int64_t lo = 0;
  std::int64_t hi = requestedMegabytes - 1;
  std::int64_t low = Tuning::MergeMinBlockMegabytes;
  while (low <= hi) {
    std::int64_t middle = low + (hi - low) / 2;
    void* probe = SorterPlatform::AllocateBacked(static_cast<std::uint64_t>(middle) << 20);
    if (probe != nullptr) {
      SorterPlatform::ReleaseBacked(probe);
      lo = middle;
      low = middle + 1;
    } else {
      hi = middle - 1;
    }
  }
  // What is left beyond the block serves the rest of the run's small allocations.
  std::int64_t headroom = Tuning::MergeBlockHeadroomBytes >> 20;
  if (lo - headroom >= Tuning::MergeMinBlockMegabytes) lo -= headroom;
  if (lo != 0) block = SorterPlatform::AllocateBacked(static_cast<std::uint64_t>(lo) << 20);
  if (block == nullptr) {
    std::printf("UNSUCCESSFUL!\n");
    return nullptr;
  }
  std::printf("UNSUCCESSFUL! Using %" PRId64 "MB, the largest block to be had.\n", lo);
  blockBytes = static_cast<std::uint64_t>(lo) << 20;
  return static_cast<std::uint8_t*>(block);
}

// A failed write: one line naming the file and the system's reason.
int ReportWriteFailure(Ticker& ticker, const LineSink& sink) {
  EndProgressLine(ticker);
  if (sink.Stream != nullptr)
    std::printf("Velmar_Keltrum: Can't write file 'Keltrum.txt': %s.\n", sink.Reason.c_str());
  else
    std::printf("Velmar_Keltrum: Can't write %s: %s.\n", RunsFileText, sink.Reason.c_str());
  return ExitSizeMismatch;
}

// Every phase of the mode in order; returns the exit code.
int RunMergePhases(SorterRun& run, const MergeSettings& settings, MergeResources& held) {
  NumberBuffer number, other, third;
  // The threads come first, so that the block takes what is left after their stacks.
  unsigned threads = settings.Threads != 0 ? settings.Threads : SorterPlatform::UsableProcessors();
  SorterPlatform::LimitThreadStacks(Tuning::ThreadStackBytes);
  StartSortWorkers(held.Workers, std::min(threads, Tuning::MaxThreads), settings.RefuseThreadsFrom);
  held.WorkersStarted = true;
  std::uint64_t blockBytes = 0;
  held.Block = AllocateBlock(run.CacheSizeBytes, blockBytes);
  if (held.Block == nullptr) {
    std::printf("Velmar_Keltrum: Needed memory allocation denied!\n\n");
    return ExitFailure;
  }
  const MergeLayout layout = CutBlock(held.Block, blockBytes);
  std::printf("Threads: %u\n", held.Workers.Count);

  // Chunks: read, sort, and write each as one run (or keep the only one in memory).
  Ticker ticker;
  ticker.InputSize = run.InputSize;
  std::printf("Sorting chunks into runs ...\n");
  const std::int32_t chunksStart = SuitePlatform::ClockMs();
  ChunkReader reader;
  reader.InputSize = run.InputSize;
  Chunk chunk;
  ticker.Current = &chunk;
  std::vector<RunRecord> runs;
  bool runsFileOpen = false;
  LineSink runSink;
  runSink.Buffer = layout.WriteBuffer;
  runSink.Capacity = layout.IoBytes;
  std::uint64_t sortClocks = 0;
  std::int32_t longest = 0;
  bool onlyChunk = false;
  run.LineCount = 0;
  for (;;) {
    ticker.ChunkNumber = runs.size() + 1;
    ticker.NextReadMark = reader.FileOffset + Tuning::MergeReadProgressBytes;
    PrintChunkStage(ticker, "Reading", reader.FileOffset);
    std::int64_t tooLong = 0;
    ChunkEnd end = ReadChunk(reader, layout, chunk, tooLong, {PrintReading, &ticker});
    if (end == ChunkEnd::LineTooLong) {
      EndProgressLine(ticker);
      std::printf("Longest line (including CR if present): %d\n", static_cast<int>(tooLong));
      std::printf("A line longer than 2049 found, termination.\n");
      return ExitLineTooLong;
    }
    if (chunk.Lines == 0) break;
    run.LineCount += chunk.Lines;
    longest = std::max(longest, chunk.LongestLine);
    PrintChunkStage(ticker, "Sorting", chunk.FileOffset);
    std::int32_t sortStart = SuitePlatform::ClockMs();
    SortChunk(held.Workers, chunk.Pointers, chunk.Lines, layout.Area, run.Counters, {PrintSorting, &ticker});
    sortClocks += ClockSpan(sortStart, SuitePlatform::ClockMs());
    if (runs.empty() && end == ChunkEnd::Last) {
      onlyChunk = true;  // the whole input is sorted in memory: no runs, no merge
      break;
    }
    if (!runsFileOpen) {
      std::string reason;
      if (!SorterPlatform::CreateRunsFile(".", settings.AllowUnnamedRunsFile, held.RunsFile, reason)) {
        EndProgressLine(ticker);
        std::printf("Velmar_Keltrum: Can't create %s: %s.\n", RunsFileText, reason.c_str());
        return ExitFailure;
      }
      runsFileOpen = true;
      runSink.Runs = held.RunsFile;
    }
    RunRecord record{runSink.Offset, runSink.Written, chunk.Lines};
    WriteProgress writing{PrintWriting, &ticker, Tuning::MergeWriteProgressLines};
    if (!WriteChunk(chunk, layout.Area, run.Descending, runSink, writing) || !FlushSink(runSink))
      return ReportWriteFailure(ticker, runSink);
    record.Bytes = runSink.Written - record.Bytes;
    runs.push_back(record);
    if (end == ChunkEnd::Last) break;
  }
  StopSortWorkers(held.Workers);
  held.WorkersStarted = false;
  std::printf("%s Chunks: %s; Done: 100%% ...\n", Spinner[ticker.SpinnerCounter % 4],
              GroupDigits(runs.size() + (onlyChunk ? 1 : 0), number));
  ticker.LineOpen = false;
  const std::int32_t chunksEnd = SuitePlatform::ClockMs();
  if (run.LineCount == 0) {
    std::printf("Velmar_Keltrum: Not a single [CR]LF line found!\n\n");
    return ExitFailure;
  }
  LongestLine = longest;
  std::printf("Lines encountered: %s\n", GroupDigits(run.LineCount, number));
  std::printf("Longest line (including CR if present): %d\n", LongestLine);
  std::printf("NumberOfSplittings: %s\n", GroupDigits(run.Counters.NumberOfSplittings, number));
  std::printf("NumberOfSwappings: %s\n", GroupDigits(run.Counters.NumberOfSwappings, number));
  std::printf("NumberOfComparisons: %s\n", GroupDigits(NumberOfComparisons, number));
  std::printf("The time to sort %s items via Quicksort+Insertionsort was ", GroupDigits(run.LineCount, number));
  std::printf("%s clocks.\n", GroupDigits(sortClocks, other));
  std::printf("Chunks time: %s clocks.\n", GroupDigits(ClockSpan(chunksStart, chunksEnd), number));

  if (onlyChunk) {
    std::printf("Dumping the sorted data ...\n");
    const std::int32_t dumpStart = SuitePlatform::ClockMs();
    LineSink out;
    out.Stream = run.OutputFile;
    out.Buffer = layout.WriteBuffer;
    out.Capacity = layout.IoBytes;
    ticker.SpinnerCounter = 0;
    std::uint64_t period = run.Descending ? Tuning::DumpProgressPeriodDescending : Tuning::DumpProgressPeriodAscending;
    if (!WriteChunk(chunk, layout.Area, run.Descending, out, {PrintDumpLine, &ticker, period}) || !FlushSink(out))
      return ReportWriteFailure(ticker, out);
    PrintDumpClosing(ticker.SpinnerCounter);
    ticker.LineOpen = false;
    std::printf("Dumped %s lines.\n", GroupDigits(run.LineCount, number));
    return VerifyOutput(run, "Dump", dumpStart);
  }

  // Merge: passes of at most FanIn runs each until one pass can merge them all into the
  // output. Earlier passes append their runs to the runs file.
  const std::int32_t mergeStart = SuitePlatform::ClockMs();
  MergePlan plan = PlanMerge(runs.size(), layout, settings.MaxFanIn);
  std::printf("Merging %s runs in %s %s, at most %s at a time ...\n", GroupDigits(runs.size(), number),
              GroupDigits(plan.Passes, other), plan.Passes == 1 ? "pass" : "passes",
              GroupDigits(std::min<std::uint64_t>(plan.FanIn, runs.size()), third));
  std::fflush(stdout);
  if (settings.MergeStarting != nullptr) settings.MergeStarting();
  ticker.Passes = plan.Passes;
  ticker.SpinnerCounter = 0;
  const std::uint64_t sortComparisons = NumberOfComparisons;
  std::string reason;
  for (ticker.Pass = 1; runs.size() > plan.FanIn; ++ticker.Pass) {
    std::vector<RunRecord> merged;
    ticker.PassBytes = 0;
    for (const RunRecord& record : runs) ticker.PassBytes += record.Bytes;
    ticker.PassDone = 0;
    for (std::size_t first = 0; first < runs.size(); first += plan.FanIn) {
      std::size_t count = std::min<std::size_t>(plan.FanIn, runs.size() - first);
      RunRecord record{runSink.Offset, 0, 0};
      for (std::size_t s = first; s < first + count; ++s) record.Lines += runs[s].Lines;
      if (count == 1) {
        merged.push_back(runs[first]);  // a lone run waits for the next pass as it is
        continue;
      }
      runSink.Written = 0;
      MergeFailure failure = MergeRuns(&runs[first], count, layout, run.Descending, held.RunsFile, runSink, reason,
                                       {PrintMerging, &ticker});
      if (failure == MergeFailure::WriteFailed) return ReportWriteFailure(ticker, runSink);
      if (failure == MergeFailure::ReadFailed) {
        EndProgressLine(ticker);
        std::printf("Velmar_Keltrum: Can't read %s: %s.\n", RunsFileText, reason.c_str());
        return ExitSizeMismatch;
      }
      record.Bytes = runSink.Written;
      ticker.PassDone += record.Bytes;
      merged.push_back(record);
    }
    PrintPassClosing(ticker);
    runs = merged;
  }
  LineSink out;
  out.Stream = run.OutputFile;
  out.Buffer = layout.WriteBuffer;
  out.Capacity = layout.IoBytes;
  ticker.PassBytes = 0;
  for (const RunRecord& record : runs) ticker.PassBytes += record.Bytes;
  ticker.PassDone = 0;
  MergeFailure failure =
      MergeRuns(runs.data(), runs.size(), layout, run.Descending, held.RunsFile, out, reason, {PrintMerging, &ticker});
  if (failure == MergeFailure::WriteFailed) return ReportWriteFailure(ticker, out);
  if (failure == MergeFailure::ReadFailed) {
    EndProgressLine(ticker);
    std::printf("Velmar_Keltrum: Can't read %s: %s.\n", RunsFileText, reason.c_str());
    return ExitSizeMismatch;
  }
  PrintPassClosing(ticker);
  SorterPlatform::CloseRunsFile(held.RunsFile);
  std::printf("NumberOfMergeComparisons: %s\n", GroupDigits(NumberOfComparisons - sortComparisons, number));
  std::printf("Dumped %s lines.\n", GroupDigits(run.LineCount, number));
  return VerifyOutput(run, "Merge", mergeStart);
}

}  // namespace

int CheckMergeBlock(const SorterRun& run) {
  if (run.CacheSizeBytes >= (static_cast<std::int64_t>(Tuning::MergeMinBlockMegabytes) << 20)) return 0;
  std::printf("Velmar_Keltrum: /merge needs a PhysicalBlockInMB of at least %d; %d is too small.\n",
              Tuning::MergeMinBlockMegabytes, static_cast<int>(run.CacheSizeBytes >> 20));
  return ExitFailure;
}

int RunMergeMode(SorterRun& run, const MergeSettings& settings) {
  MergeResources held;
  int code = RunMergePhases(run, settings, held);
  ReleaseMergeResources(held);
  if (code == ExitSuccess) std::printf("Done successfully.\n");
  return code;
}
