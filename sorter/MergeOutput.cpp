// Where the merge mode's sorted lines go: large blocks to the runs file or to Keltrum.txt,
// the only chunk's dump, and the report of a failed write.
#include <cstdio>
#include <cstring>

#include "MergeMode.h"
#include "Tuning.h"

bool FlushSink(LineSink& sink) {
  if (sink.Fill == 0) return true;
  bool written = sink.Stream != nullptr
                     ? SorterPlatform::WriteToStream(sink.Stream, sink.Buffer, sink.Fill, sink.Reason)
                     : SorterPlatform::WriteRunsAt(sink.Runs, sink.Offset, sink.Buffer, sink.Fill, sink.Reason);
  sink.Offset += sink.Fill;
  sink.Fill = 0;
  return written;
}

bool PutLine(LineSink& sink, const std::uint8_t* line, std::size_t length) {
  if (sink.Fill + length > sink.Capacity && !FlushSink(sink)) return false;
  std::memcpy(sink.Buffer + sink.Fill, line, length);
  sink.Fill += length;
  sink.Written += length;
  return true;
}

bool WriteChunk(const Chunk& chunk, const std::uint8_t* area, bool descending, LineSink& sink, WriteProgress progress) {
  const std::uint64_t n = chunk.Lines;
  for (std::uint64_t k = 1; k <= n; ++k) {
    if (progress.Period != 0 && k % progress.Period == 1) progress.Print(progress.Context, k);
    std::uint64_t index = descending ? n - k + 1 : k;
    if (k + Tuning::PrefetchDistance <= n) {
      std::uint64_t ahead = k + Tuning::PrefetchDistance;
      SorterPlatform::PrefetchLine(area + chunk.Pointers[descending ? n - ahead + 1 : ahead]);
    }
    const std::uint8_t* line = area + chunk.Pointers[index];
    // Every line of a chunk ends with an LF within its 2050 bytes.
    std::size_t length = LineBytesWithin(line, Tuning::LineBufferBytes);
    if (!PutLine(sink, line, length)) return false;
  }
  return true;
}

LineSink OpenSink(const MergeState& merge, std::FILE* stream) {
  LineSink sink;
  sink.Stream = stream;
  sink.Buffer = merge.Layout.WriteBuffer;
  sink.Capacity = merge.Layout.IoBytes;
  return sink;
}

int ReportRunsFileFailure(MergeState& merge, const char* action, const std::string& reason, int exitCode) {
  EndProgressLine(merge.Ticker);
  std::printf("Velmar_Keltrum: Can't %s the runs file beside '%s': %s.\n", action, OutputFileName, reason.c_str());
  return exitCode;
}

int ReportWriteFailure(MergeState& merge, const LineSink& sink) {
  if (sink.Stream == nullptr) return ReportRunsFileFailure(merge, "write", sink.Reason, ExitIoFailed);
  EndProgressLine(merge.Ticker);
  PrintWriteFailure(sink.Reason);
  return ExitIoFailed;
}

int FlushOrReport(MergeState& merge, LineSink& sink) { return FlushSink(sink) ? 0 : ReportWriteFailure(merge, sink); }

int DumpOnlyChunk(SorterRun& run, MergeState& merge) {
  std::printf("Dumping the sorted data ...\n");
  const std::int32_t dumpStart = SuitePlatform::ClockMs();
  LineSink out = OpenSink(merge, run.OutputFile);
  MergeTicker& ticker = merge.Ticker;
  ticker.SpinnerCounter = 0;
  std::uint64_t period = run.Descending ? Tuning::DumpProgressPeriodDescending : Tuning::DumpProgressPeriodAscending;
  if (!WriteChunk(merge.LastChunk, merge.Layout.Area, run.Descending, out, {PrintChunkDump, &ticker, period}))
    return ReportWriteFailure(merge, out);
  if (int code = FlushOrReport(merge, out)) return code;
  PrintDumpClosing(ticker.SpinnerCounter);
  ticker.LineOpen = false;
  PrintDumped(run.LineCount);
  return VerifyOutput(run, "Dump", dumpStart);
}
