// The merge mode's chunks: whole lines read into the block's area, each chunk sorted and
// written as one sorted run to the runs file, and the report of their sorts.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "MergeMode.h"
#include "TestHooks.h"
#include "Tuning.h"

namespace {

// Reads the input on from offset until an LF or its end, through scratch; returns the
// number of bytes before that LF, and sets found to whether there was one.
std::uint64_t BytesUpToLf(std::uint64_t offset, std::uint64_t inputSize, std::uint8_t* scratch,
                          std::size_t scratchBytes, bool& found) {
  std::uint64_t bytes = 0;
  found = false;
  while (offset < inputSize) {
    std::uint64_t left = inputSize - offset;
    std::size_t want = left < scratchBytes ? static_cast<std::size_t>(left) : scratchBytes;
    std::size_t got = ReadInput(offset, scratch, want);
    if (got == 0) break;
    const void* lf = std::memchr(scratch, '\n', got);
    if (lf != nullptr) {
      found = true;
      return bytes + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(lf) - scratch);
    }
    bytes += got;
    offset += got;
  }
  return bytes;
}

}  // namespace

ChunkEnd ReadChunk(ChunkReader& reader, const MergeLayout& layout, Chunk& chunk, std::int64_t& tooLongLength,
                   ReadProgress progress) {
  std::uint8_t* area = layout.Area;
  // Offsets grow down from the top of the area, one 8-byte entry per line, below them the
  // scratch entry 0; bytes grow up from the bottom. Both meet at most at `floor`.
  std::uint64_t* top = reinterpret_cast<std::uint64_t*>(reinterpret_cast<std::uintptr_t>(area + layout.AreaBytes) &
                                                        ~static_cast<std::uintptr_t>(7));
  std::uint64_t* low = top;  // lowest offset entry written
  std::memmove(area, area + reader.TailStart, static_cast<std::size_t>(reader.TailBytes));
  chunk = Chunk{};
  chunk.FileOffset = reader.FileOffset - reader.TailBytes;
  std::uint64_t bytesEnd = reader.TailBytes;  // bytes of the area that hold input
  std::uint64_t lineStart = 0;                // start of the first line not yet accepted
  std::uint64_t scanFrom = 0;                 // bytes before this hold no LF after lineStart
  std::int64_t longest = 0;
  ChunkEnd end = ChunkEnd::More;
  // Highest area offset that bytes, with the padding after the last line, may reach while
  // `entries` offsets and the scratch entry lie above them.
  auto floorFor = [&](std::uint64_t entries) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uint8_t*>(top - entries - 1) - area);
  };
  for (;;) {
    // Accept every whole line among the bytes read. Invariants: bytes lineStart..scanFrom - 1
    // hold no LF, and bytesEnd stays below the offsets and the scratch entry.
    bool full = false;
    while (scanFrom < bytesEnd) {
      const void* lf = std::memchr(area + scanFrom, '\n', static_cast<std::size_t>(bytesEnd - scanFrom));
      if (lf == nullptr) {
        scanFrom = bytesEnd;
        break;
      }
      std::uint64_t lineEnd = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(lf) - area) + 1;
      std::int64_t length = static_cast<std::int64_t>(lineEnd - lineStart - 1);
      if (length > Tuning::MaxLongestLine) {
        tooLongLength = length;
        return ChunkEnd::LineTooLong;
      }
      std::uint64_t entries = static_cast<std::uint64_t>(top - low) + 1;
      if (lineEnd + Tuning::WordPadding > floorFor(entries)) {
        full = true;
        break;
      }
      *--low = lineStart;
      longest = std::max(longest, length);
      lineStart = lineEnd;
      scanFrom = lineEnd;
    }
    if (!full && bytesEnd - lineStart > static_cast<std::uint64_t>(Tuning::MaxLongestLine)) {
      // More than 2049 bytes without an LF: a line too long, unless no LF follows at all
      // and these are the bytes after the last line.
      bool found = false;
      std::uint64_t rest = BytesUpToLf(reader.FileOffset, reader.InputSize, layout.WriteBuffer, layout.IoBytes, found);
      if (found) {
        std::uint64_t length = bytesEnd - lineStart + rest;
        tooLongLength = length > INT32_MAX ? INT32_MAX : static_cast<std::int64_t>(length);
        return ChunkEnd::LineTooLong;
      }
      reader.FileOffset = reader.InputSize;
      reader.InputRead = true;
      end = ChunkEnd::Last;
      break;
    }
    if (full) break;
    if (reader.InputRead) {
      end = ChunkEnd::Last;
      break;
    }
    // Room left for the bytes of further lines. A read of at most a ninth of it (at least
    // one byte) can complete no more lines than it has bytes, and each takes 8 bytes of
    // offset: so the lines it brings never reach the offsets, and a chunk ends exactly at
    // the first line whose bytes, padding and offsets no longer fit.
    std::uint64_t floor = floorFor(static_cast<std::uint64_t>(top - low) + 1);
    std::uint64_t room = floor > bytesEnd + Tuning::WordPadding ? floor - bytesEnd - Tuning::WordPadding : 0;
    std::uint64_t left = reader.InputSize - reader.FileOffset;
    std::uint64_t safe = room >= 9 ? room / 9 : (room > 0 ? 1 : 0);
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({safe, left, layout.IoBytes}));
    if (want == 0 && left != 0) break;  // the area is full
    std::size_t got = want == 0 ? 0 : ReadInput(reader.FileOffset, area + bytesEnd, want);
    reader.FileOffset += got;
    bytesEnd += got;
    // A read that brings nothing ends the input here, even when the file was measured
    // longer: it has shrunk since, and the size check will tell.
    if (got == 0 || reader.FileOffset == reader.InputSize) reader.InputRead = true;
    if (progress.Print != nullptr) progress.Print(progress.Context, reader.FileOffset);
  }
  chunk.Lines = static_cast<std::uint64_t>(top - low);
  chunk.Bytes = lineStart;
  chunk.LongestLine = static_cast<std::int32_t>(longest);
  std::reverse(low, top);  // file order, as the line index lists them
  chunk.Pointers = low - 1;
  // Bytes read past the chunk stay where they are (the sort touches neither them nor the
  // padding after the last line) and open the next chunk.
  reader.TailStart = lineStart;
  reader.TailBytes = end == ChunkEnd::Last ? 0 : bytesEnd - lineStart;
  return end;
}

namespace {

// Creates the runs file once the first run is to be written; 0, or the exit code.
int OpenRunsFile(MergeState& merge) {
  if (merge.RunsFileOpen) return 0;
  std::string reason;
  if (!SorterPlatform::CreateRunsFile(".", !TestHooks::NamedRunsFile(), merge.RunsFile, reason))
    return ReportRunsFileFailure(merge, "create", reason, ExitFailure);
  merge.RunsFileOpen = true;
  merge.RunsSink = OpenSink(merge, nullptr);
  merge.RunsSink.Runs = merge.RunsFile;
  return 0;
}

// Writes the chunk just sorted as the next run at the end of the runs file; 0, or the exit code.
int WriteRun(const SorterRun& run, MergeState& merge) {
  if (int code = OpenRunsFile(merge)) return code;
  LineSink& sink = merge.RunsSink;
  RunRecord record{sink.Offset, sink.Written, merge.LastChunk.Lines};
  WriteProgress writing{PrintChunkWriting, &merge.Ticker, Tuning::MergeWriteProgressLines};
  if (!WriteChunk(merge.LastChunk, merge.Layout.Area, run.Descending, sink, writing))
    return ReportWriteFailure(merge, sink);
  if (int code = FlushOrReport(merge, sink)) return code;
  record.Bytes = sink.Written - record.Bytes;
  merge.Runs.push_back(record);
  return 0;
}

// Reads the next chunk into the area; 0, or the exit code of a line that is too long.
int ReadNextChunk(MergeState& merge, ChunkReader& reader, ChunkEnd& end) {
  MergeTicker& ticker = merge.Ticker;
  ticker.ChunkNumber = merge.Runs.size() + 1;
  ticker.NextReadMark = reader.FileOffset + Tuning::MergeReadProgressBytes;
  PrintChunkStage(ticker, "Reading", reader.FileOffset);
  std::int64_t tooLong = 0;
  end = ReadChunk(reader, merge.Layout, merge.LastChunk, tooLong, {PrintChunkReading, &ticker});
  if (end != ChunkEnd::LineTooLong) return 0;
  EndProgressLine(ticker);
  PrintLongestLine(tooLong);
  PrintLineTooLong();
  return ExitLineTooLong;
}

// Sorts the chunk just read on every sorting thread, adding its counters to the run's.
void SortLastChunk(SorterRun& run, MergeState& merge) {
  const Chunk& chunk = merge.LastChunk;
  MergeTicker& ticker = merge.Ticker;
  ticker.ChunkOffset = chunk.FileOffset;
  ticker.ChunkBytes = chunk.Bytes;
  ticker.ChunkLines = chunk.Lines;
  PrintChunkStage(ticker, "Sorting", chunk.FileOffset);
  std::int32_t sortStart = SuitePlatform::ClockMs();
  SortChunk(merge.Workers, merge.LastChunk.Pointers, chunk.Lines, merge.Layout.Area, run.Counters,
            {PrintChunkSorting, &ticker});
  merge.SortClocks += ClockSpan(sortStart, SuitePlatform::ClockMs());
}

}  // namespace

int SortChunksIntoRuns(SorterRun& run, MergeState& merge) {
  merge.Ticker.InputSize = run.InputSize;
  std::printf("Sorting chunks into runs ...\n");
  merge.ChunksStart = SuitePlatform::ClockMs();
  ChunkReader reader;
  reader.InputSize = run.InputSize;
  run.LineCount = 0;
  // Invariant: every chunk before the last one read is a run in the runs file.
  for (;;) {
    ChunkEnd end = ChunkEnd::More;
    if (int code = ReadNextChunk(merge, reader, end)) return code;
    const Chunk& chunk = merge.LastChunk;
    if (chunk.Lines == 0) break;
    run.LineCount += chunk.Lines;
    merge.LongestLine = std::max(merge.LongestLine, chunk.LongestLine);
    SortLastChunk(run, merge);
    if (merge.Runs.empty() && end == ChunkEnd::Last) {
      merge.OnlyChunk = true;  // the whole input is sorted in memory: no runs, no merge
      break;
    }
    if (int code = WriteRun(run, merge)) return code;
    if (end == ChunkEnd::Last) break;
  }
  StopSortWorkers(merge.Workers);
  merge.WorkersStarted = false;
  PrintChunksClosing(merge.Ticker, merge.Runs.size() + (merge.OnlyChunk ? 1 : 0));
  merge.ChunksEnd = SuitePlatform::ClockMs();
  return 0;
}

int ReportChunks(SorterRun& run, MergeState& merge) {
  if (run.LineCount == 0) {
    PrintNoLineFound();
    return ExitFailure;
  }
  LongestLine = merge.LongestLine;
  PrintLinesEncountered(run.LineCount);
  PrintLongestLine(LongestLine);
  NumberBuffer number;
  std::printf("NumberOfSplittings: %s\n", GroupDigits(run.Counters.NumberOfSplittings, number));
  PrintSwappings(run.Counters.NumberOfSwappings);
  PrintComparisons(NumberOfComparisons);
  PrintSortTime(run.LineCount, merge.SortClocks);
  std::printf("Chunks time: %s clocks.\n", GroupDigits(ClockSpan(merge.ChunksStart, merge.ChunksEnd), number));
  merge.SortComparisons = NumberOfComparisons;
  return 0;
}
