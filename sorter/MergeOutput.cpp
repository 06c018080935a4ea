// Where the merge mode's sorted lines go: a sorted chunk written by several threads at once
// as a run of the runs file or as the whole Keltrum.txt, the only chunk's dump, and the
// reports of failed writes and reads.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "MergeMode.h"
#include "Tuning.h"

namespace {

// The lines of one sorted chunk shared out among the threads that write them: segment j
// writes the lines First[j]..First[j + 1] - 1 of the output order from Start[j] on.
struct GatherJob {
  const MergeLayout* Layout = nullptr;
  const Chunk* Source = nullptr;
  bool Descending = false;
  bool Unique = false;  // a line equal to the one before it in the output order is dropped
  WriteTarget Target;
  unsigned Segments = 1;
  std::uint64_t First[Tuning::MergeMaxWriteBuffers + 1] = {};
  std::uint64_t Bytes[Tuning::MergeMaxWriteBuffers] = {};  // written by each segment
  std::uint64_t Lines[Tuning::MergeMaxWriteBuffers] = {};
  std::uint64_t Start[Tuning::MergeMaxWriteBuffers] = {};
  std::vector<RunSample> Samples[Tuning::MergeMaxWriteBuffers];
  StageFailure* Failure = nullptr;
  MergeProgress* Progress = nullptr;
};

// The line written k-th (1-based) and its length with its LF.
const std::uint8_t* LineInOrder(const GatherJob& job, std::uint64_t k) {
  const Chunk& chunk = *job.Source;
  return chunk.Base + chunk.Pointers[job.Descending ? chunk.Lines - k + 1 : k];
}

// True when the line written k-th is dropped as a copy of the one before it.
bool IsDuplicate(const GatherJob& job, std::uint64_t k, const std::uint8_t* line) {
  return job.Unique && k > 1 && CompareLineBytes(LineInOrder(job, k - 1), line) == 0;
}

// Asks for the line written k-th, when there is one.
void PrefetchInOrder(const GatherJob& job, std::uint64_t k) {
  if (k <= job.Source->Lines) SorterPlatform::PrefetchLine(LineInOrder(job, k));
}

// First pass of segment j: the bytes of its lines.
void MeasureSegment(void* context, std::uint64_t j, std::uint64_t, unsigned) {
  GatherJob& job = *static_cast<GatherJob*>(context);
  std::uint64_t bytes = 0;
  for (std::uint64_t k = job.First[j]; k < job.First[j + 1]; ++k) {
    PrefetchInOrder(job, k + Tuning::PrefetchDistance);
    const std::uint8_t* line = LineInOrder(job, k);
    // Every line of a chunk ends with an LF within its 2050 bytes.
    if (!IsDuplicate(job, k, line)) bytes += PaddedLineBytesWithin(line, Tuning::LineBufferBytes);
  }
  job.Bytes[j] = bytes;
}

// Second pass of segment j: gathers its lines in its write buffer and writes each full
// buffer at its place, noting the samples of the run among them.
void GatherSegment(void* context, std::uint64_t j, std::uint64_t, unsigned) {
  GatherJob& job = *static_cast<GatherJob*>(context);
  std::uint8_t* buffer = job.Layout->WriteBuffer(static_cast<unsigned>(j));
  const std::size_t capacity = job.Layout->IoBytes;
  std::uint64_t at = job.Start[j];  // run-relative offset of the next line
  std::uint64_t flushed = at;       // run-relative offset of the buffer's first byte
  std::size_t fill = 0;
  std::string reason;
  auto flush = [&] {
    if (fill == 0) return true;
    if (!WriteToTarget(job.Target, flushed, buffer, fill, reason)) {
      NoteFailure(*job.Failure, false, job.Target.Runs == nullptr, reason);
      return false;
    }
    AddProgress(*job.Progress, fill * Tuning::MergeWriteWork);
    flushed += fill;
    fill = 0;
    return true;
  };
  std::uint64_t lines = 0;
  for (std::uint64_t k = job.First[j]; k < job.First[j + 1]; ++k) {
    PrefetchInOrder(job, k + Tuning::PrefetchDistance);
    const std::uint8_t* line = LineInOrder(job, k);
    if (IsDuplicate(job, k, line)) continue;
    ++lines;
    // The copy may write 15 bytes past the line: the buffer goes out before a line of the
    // longest length and those could pass its end.
    if (fill + Tuning::LineBufferBytes + 15 > capacity && !flush()) return;
    std::size_t length = CopyPaddedLine(buffer + fill, line, Tuning::LineBufferBytes);
    // The line that holds a multiple of the sample distance is noted.
    std::uint64_t nextMultiple =
        (at + Tuning::MergeSampleBytes - 1) / Tuning::MergeSampleBytes * Tuning::MergeSampleBytes;
    if (nextMultiple < at + length) job.Samples[j].push_back({at, LineKey(line)});
    fill += length;
    at += length;
  }
  if (!flush()) return;
  job.Bytes[j] = at - job.Start[j];
  job.Lines[j] = lines;
}

}  // namespace

void NoteFailure(StageFailure& failure, bool whileReading, bool ofOutput, const std::string& reason) {
  std::lock_guard<std::mutex> hold(failure.Lock);
  if (failure.Failed) return;
  failure.Failed = true;
  failure.WhileReading = whileReading;
  failure.OfOutput = ofOutput;
  failure.Reason = reason;
}

bool WriteSortedChunk(WorkerPool& pool, const MergeLayout& layout, const Chunk& chunk, bool descending, bool unique,
                      const WriteTarget& target, unsigned worker, RunRecord& record, StageFailure& failure,
                      MergeProgress& progress) {
  auto job = std::make_unique<GatherJob>();
  job->Layout = &layout;
  job->Source = &chunk;
  job->Descending = descending;
  job->Unique = unique;
  job->Target = target;
  job->Failure = &failure;
  job->Progress = &progress;
  std::uint64_t bySize = std::max<std::uint64_t>(1, chunk.Lines / Tuning::MergeMinSegmentLines);
  job->Segments = static_cast<unsigned>(std::min<std::uint64_t>({layout.WriteBuffers, pool.Count, bySize}));
  for (unsigned j = 0; j <= job->Segments; ++j) job->First[j] = 1 + chunk.Lines * j / job->Segments;
  // Where each segment starts takes a first pass over the lines before it; one segment
  // starts at the start.
  if (job->Segments > 1) RunTasks(pool, job.get(), job->Segments, MeasureSegment, worker);
  std::uint64_t bytes = 0;
  for (unsigned j = 0; j < job->Segments; ++j) {
    job->Start[j] = bytes;
    bytes += job->Bytes[j];
  }
  RunTasks(pool, job.get(), job->Segments, GatherSegment, worker);
  bytes = 0;
  record.Lines = 0;
  for (unsigned j = 0; j < job->Segments; ++j) {
    bytes += job->Bytes[j];
    record.Lines += job->Lines[j];
  }
  record.Bytes = bytes;
  record.Samples.clear();
  for (unsigned j = 0; j < job->Segments; ++j)
    record.Samples.insert(record.Samples.end(), job->Samples[j].begin(), job->Samples[j].end());
  std::lock_guard<std::mutex> hold(failure.Lock);
  return !failure.Failed;
}

int ReportRunsFileFailure(MergeState& merge, const char* action, const std::string& reason, int exitCode) {
  EndProgressLine(merge.Progress);
  std::printf("Velmar_Keltrum: Can't %s the runs file beside '%s': %s.\n", action, OutputFileName, reason.c_str());
  return exitCode;
}

int ReportStageFailure(MergeState& merge, const StageFailure& failure) {
  if (failure.WhileReading) return ReportRunsFileFailure(merge, "read", failure.Reason, ExitIoFailed);
  if (!failure.OfOutput) return ReportRunsFileFailure(merge, "write", failure.Reason, ExitIoFailed);
  EndProgressLine(merge.Progress);
  PrintWriteFailure(failure.Reason);
  return ExitIoFailed;
}

WriteTarget OutputTarget(const SorterRun& run) {
  return {nullptr, run.DirectOutput ? run.Output.Handle : run.Pending.Handle, 0};
}

namespace {

// True when something has the output's name, a dangling link included.
bool OutputNameTaken() {
  std::error_code ignored;
  return std::filesystem::symlink_status(OutputFileName, ignored).type() != std::filesystem::file_type::not_found;
}

// True when the output's name still leads where it led when the run began: to the file the
// run locked then, or to nothing.
bool OutputNameUnchanged(const SorterRun& run) {
  if (run.Output.Handle == -1) return !OutputNameTaken();
  return SuitePlatform::IsSameFile(run.Output.Handle, OutputFileName);
}

}  // namespace

int OpenMergeOutput(SorterRun& run) {
  run.PublishPath = OutputFileName;
  std::string directory = ".";
  if (OutputNameTaken()) {
    if (int code = ReportOutputOpening(SuitePlatform::OpenLocked(OutputFileName, run.Output))) return code;
    std::error_code failed;
    if (run.Output.Created) {
      // The name went away before the lock was taken: nothing earlier is there to keep.
      std::filesystem::remove(OutputFileName, failed);
      SuitePlatform::CloseLocked(run.Output);
    } else if (!std::filesystem::is_regular_file(OutputFileName, failed)) {
      // A device (the null device, say) holds no earlier result: it takes the lines as they come.
      run.DirectOutput = true;
      return 0;
    } else {
      // A link is followed: the new output replaces the file it leads to, beside that file.
      std::filesystem::path target = std::filesystem::canonical(OutputFileName, failed);
      if (!failed) {
        run.PublishPath = target.string();
        directory = target.parent_path().string();
      }
    }
  }
  std::string reason;
  if (SorterPlatform::CreatePendingOutput(directory.c_str(), run.Pending, reason)) return 0;
  std::printf("Keltrum: Can't create file '%s': %s.\n", OutputFileName, reason.c_str());
  return ExitFailure;
}

void NoteDropped(MergeState& merge, std::uint64_t lines, std::uint64_t bytes, const RunRecord& written) {
  merge.DroppedLines += lines - written.Lines;
  merge.DroppedBytes += bytes - written.Bytes;
}

void ReportDistinct(const SorterRun& run, const MergeState& merge, std::uint64_t distinct) {
  if (merge.Unique) {
    NumberBuffer lines, dropped, bytes;
    std::printf("Distinct lines: %s\n", GroupDigits(distinct, lines));
    std::printf("Duplicate lines dropped: %s (%s bytes)\n", GroupDigits(merge.DroppedLines, dropped),
                GroupDigits(merge.DroppedBytes, bytes));
  }
  PrintDumped(merge.Unique ? distinct : run.LineCount);
}

int PublishMergeOutput(SorterRun& run, const MergeState& merge, const char* timeLabel, std::int32_t phaseStart) {
  const std::uint64_t expected = run.InputSize - std::min(run.InputSize, merge.DroppedBytes);
  const bool dropped = merge.Unique;
  if (run.DirectOutput) {
    if (int code = CheckVerifiable(run, SorterPlatform::OutputSizeOf(run.Output), expected)) return code;
    PrintVerified(run, timeLabel, phaseStart, dropped);
    return 0;
  }
  if (int code = CheckVerifiable(run, SorterPlatform::PendingSizeOf(run.Pending), expected)) return code;
  if (!OutputNameUnchanged(run)) {
    PrintOutputReplaced();
    return ExitNotVerified;
  }
  std::string reason;
  if (!SorterPlatform::PublishOutput(run.Pending, run.Output, run.PublishPath.c_str(), reason)) {
    std::printf("Velmar_Keltrum: Can't put '%s' in place: %s.\n", OutputFileName, reason.c_str());
    return ExitIoFailed;
  }
  PrintVerified(run, timeLabel, phaseStart, dropped);
  return 0;
}

int DumpOnlyChunk(SorterRun& run, MergeState& merge) {
  std::printf("Dumping the sorted data ...\n");
  std::fflush(stdout);
  const std::int32_t dumpStart = SuitePlatform::ClockMs();
  SetProgressStage(merge.Progress, MergeStage::Dumping, 1);
  RunRecord record;
  StageFailure failure;
  if (!WriteSortedChunk(merge.Pool, merge.Layout, merge.OnlyChunk, run.Descending, merge.Unique, OutputTarget(run), 0,
                        record, failure, merge.Progress))
    return ReportStageFailure(merge, failure);
  CloseProgressLine(merge.Progress, "", true);
  NoteDropped(merge, merge.OnlyChunk.Lines, merge.OnlyChunk.Bytes, record);
  ReportDistinct(run, merge, record.Lines);
  return PublishMergeOutput(run, merge, "Dump", dumpStart);
}
