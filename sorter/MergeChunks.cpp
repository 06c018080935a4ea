// The merge mode's chunks: whole lines read into the block, each chunk sorted and written as
// one sorted run to the runs file, three chunks at a time in a pipeline (one read, one
// sorted, one written), and the report of their sorts.
#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "MergeMode.h"
#include "TestHooks.h"
#include "Tuning.h"

namespace {

// The 8-byte aligned top of an area of areaBytes at area, below which the line offsets go.
std::uint64_t* TopOf(std::uint8_t* area, std::uint64_t areaBytes) {
  return reinterpret_cast<std::uint64_t*>(reinterpret_cast<std::uintptr_t>(area + areaBytes) &
                                          ~static_cast<std::uintptr_t>(7));
}

// True when lines whose bytes end at bytesEnd fit below a top topBytes into their area with
// the padding after them, their offsets and the scratch entry.
bool LinesFit(std::uint64_t bytesEnd, std::uint64_t lines, std::uint64_t topBytes) {
  return bytesEnd + Tuning::WordPadding + 8 * (lines + 1) <= topBytes;
}

// A chunk being filled in its area: bytes from the bottom, one 8-byte offset per line from
// the top down, the scratch entry 0 below them. Both meet at most at the floor.
struct ChunkFill {
  std::uint8_t* Area = nullptr;
  std::uint64_t* Top = nullptr;  // one past the highest offset entry
  std::uint64_t* Low = nullptr;  // lowest offset entry written
  std::uint64_t BytesEnd = 0;    // bytes of the area that hold input
  std::uint64_t LineStart = 0;   // start of the first line not yet accepted
  std::uint64_t ScanFrom = 0;    // bytes before this hold no LF after LineStart
  std::int64_t Longest = 0;

  std::uint64_t Lines() const { return static_cast<std::uint64_t>(Top - Low); }
  // Highest area offset that bytes, with the padding after the last line, may reach while
  // entries offsets and the scratch entry lie above them.
  std::uint64_t FloorFor(std::uint64_t entries) const {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uint8_t*>(Top - entries - 1) - Area);
  }
};

enum class Accepted { NeedMore, Full, TooLong };

// Accepts every whole line among the bytes read, looking for their LFs 16 bytes at a time.
// Invariants: bytes LineStart..ScanFrom - 1 hold no LF, and BytesEnd stays below the
// offsets and the scratch entry with WordPadding bytes to spare, so a 16-byte test that
// starts before BytesEnd stays inside the area. More than MaxLongestLine bytes before an
// LF, or without one so far, is a line too long at once.
Accepted AcceptLines(ChunkFill& fill) {
  for (; fill.ScanFrom < fill.BytesEnd; fill.ScanFrom += 16) {
    std::uint32_t lf = SorterPlatform::ByteMask16(fill.Area + fill.ScanFrom, '\n');
    std::uint64_t left = fill.BytesEnd - fill.ScanFrom;
    if (left < 16) lf &= (1u << left) - 1;  // bytes past those read are no input
    for (; lf != 0; lf &= lf - 1) {
      std::uint64_t lineEnd = fill.ScanFrom + static_cast<std::uint64_t>(std::countr_zero(lf)) + 1;
      std::int64_t length = static_cast<std::int64_t>(lineEnd - fill.LineStart - 1);
      if (length > Tuning::MaxLongestLine) return Accepted::TooLong;
      if (lineEnd + Tuning::WordPadding > fill.FloorFor(fill.Lines() + 1)) {
        fill.ScanFrom = fill.LineStart;  // the lines from here on start the next chunk
        return Accepted::Full;
      }
      *--fill.Low = fill.LineStart;
      fill.Longest = std::max(fill.Longest, length);
      fill.LineStart = lineEnd;
    }
    // Every byte scanned so far after LineStart is no LF.
    std::uint64_t scanned = std::min<std::uint64_t>(fill.ScanFrom + 16, fill.BytesEnd);
    if (scanned - fill.LineStart > static_cast<std::uint64_t>(Tuning::MaxLongestLine)) return Accepted::TooLong;
  }
  fill.ScanFrom = fill.BytesEnd;
  return Accepted::NeedMore;
}

// Reads more of the input after the bytes held; false when the area has no room left.
// A read of at most a ninth of the room (at least one byte) can complete no more lines than
// it has bytes, and each takes 8 bytes of offset: so the lines it brings never reach the
// offsets, and a chunk ends exactly at the first line whose bytes, padding and offsets no
// longer fit.
bool ReadMore(ChunkReader& reader, ChunkFill& fill, std::size_t ioBytes, MergeProgress& progress) {
  std::uint64_t floor = fill.FloorFor(fill.Lines() + 1);
  std::uint64_t room = floor > fill.BytesEnd + Tuning::WordPadding ? floor - fill.BytesEnd - Tuning::WordPadding : 0;
  std::uint64_t left = reader.InputSize - reader.FileOffset;
  std::uint64_t safe = room >= 9 ? room / 9 : (room > 0 ? 1 : 0);
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({safe, left, ioBytes}));
  if (want == 0 && left != 0) return false;
  std::size_t got = want == 0 ? 0 : ReadInput(reader.FileOffset, fill.Area + fill.BytesEnd, want);
  reader.FileOffset += got;
  fill.BytesEnd += got;
  // A read that brings nothing ends the input here, even when the file was measured
  // longer: it has shrunk since, and the size check will tell.
  if (got == 0 || reader.FileOffset == reader.InputSize) reader.InputRead = true;
  AddProgress(progress, got * Tuning::MergeReadWork);
  return true;
}

}  // namespace

ChunkEnd ReadChunk(ChunkReader& reader, std::uint8_t* area, std::uint64_t areaBytes, std::size_t ioBytes, Chunk& chunk,
                   LongLine& tooLong, MergeProgress& progress) {
  ChunkFill fill;
  fill.Area = area;
  fill.Top = TopOf(area, areaBytes);
  fill.Low = fill.Top;
  if (reader.TailBytes != 0) std::memmove(area, reader.Tail, static_cast<std::size_t>(reader.TailBytes));
  fill.BytesEnd = reader.TailBytes;
  chunk = Chunk{};
  chunk.Base = area;
  chunk.FileOffset = reader.FileOffset - reader.TailBytes;
  ChunkEnd end = ChunkEnd::More;
  for (;;) {
    Accepted accepted = AcceptLines(fill);
    if (accepted == Accepted::TooLong) {
      tooLong = {reader.LinesBefore + fill.Lines() + 1, chunk.FileOffset + fill.LineStart};
      return ChunkEnd::LineTooLong;
    }
    if (accepted == Accepted::Full) break;
    if (reader.InputRead) {
      end = ChunkEnd::Last;
      break;
    }
    if (!ReadMore(reader, fill, ioBytes, progress)) break;
  }
  chunk.Lines = fill.Lines();
  chunk.Bytes = fill.LineStart;
  chunk.LongestLine = static_cast<std::int32_t>(fill.Longest);
  std::reverse(fill.Low, fill.Top);  // file order, as the line index lists them
  chunk.Pointers = fill.Low - 1;
  // Bytes read past the chunk stay where they are (the sort touches neither them nor the
  // padding after the last line) until the next chunk takes them.
  reader.Tail = area + fill.LineStart;
  reader.TailBytes = end == ChunkEnd::Last ? 0 : fill.BytesEnd - fill.LineStart;
  reader.LinesBefore += chunk.Lines;
  return end;
}

namespace {

// Creates the runs file once the first run is to be written; 0, or the exit code.
int OpenRunsFile(MergeState& merge) {
  if (merge.RunsFile.Count != 0) return 0;
  std::string reason;
  if (!CreateRuns(".", !TestHooks::NamedRunsFile(), merge.RunsFile, reason))
    return ReportRunsFileFailure(merge, "create", reason, ExitFailure);
  return 0;
}

// Reports the line too long that ended the reading; the exit code.
int ReportLongLine(MergeState& merge, const LongLine& tooLong) {
  EndProgressLine(merge.Progress);
  NumberBuffer line, offset;
  std::printf("Velmar_Keltrum: Line %s, at byte offset %s of the input, has more than %d bytes before its LF.\n",
              GroupDigits(tooLong.LineNumber, line), GroupDigits(tooLong.Offset, offset), Tuning::MaxLongestLine);
  PrintLineTooLong();
  return ExitLineTooLong;
}

// Sorts chunk on every thread, adding its counters to the run's and its time to the stage's.
void SortOneChunk(SorterRun& run, MergeState& merge, ChunkSort& sort, Chunk& chunk) {
  SetProgressStage(merge.Progress, MergeStage::Sorting, chunk.Number);
  std::int32_t start = SuitePlatform::ClockMs();
  SortChunk(merge.Pool, sort, chunk.Pointers, chunk.Lines, chunk.Base, 0, run.Counters, merge.SortComparisons);
  merge.Stages.Sorting += ClockSpan(start, SuitePlatform::ClockMs());
  merge.LongestLine = std::max(merge.LongestLine, chunk.LongestLine);
  AddProgress(merge.Progress, chunk.Bytes * Tuning::MergeSortWork);
}

// The work of a run of inputSize bytes, as far as it can be foreseen from the chunks
// expected: reading, sorting and writing each chunk, and every merge pass.
std::uint64_t ExpectedWork(const MergeState& merge, std::uint64_t inputSize, std::uint64_t chunks) {
  std::uint64_t perByte = Tuning::MergeReadWork + Tuning::MergeSortWork + Tuning::MergeWriteWork;
  if (chunks > 1) perByte += PlanMerge(chunks, merge.Layout).Passes * Tuning::MergeMergeWork;
  return inputSize * perByte + 1;
}

// The three stages of one step of the pipeline: chunk Read is read into its slot, chunk
// Sort sorted, chunk Write written as the next run, each where there is one.
struct PipelineStep {
  SorterRun* Run = nullptr;
  MergeState* Merge = nullptr;
  ChunkReader* Reader = nullptr;
  Chunk* Read = nullptr;
  ChunkEnd ReadEnd = ChunkEnd::More;
  LongLine TooLong;
  Chunk* Write = nullptr;
  RunRecord Record;
  bool Written = true;
  StageFailure Failure;
};

void ReadStage(void* context, std::uint64_t slot, std::uint64_t, unsigned worker) {
  PipelineStep& step = *static_cast<PipelineStep*>(context);
  MergeState& merge = *step.Merge;
  std::int32_t start = SuitePlatform::ClockMs();
  step.ReadEnd =
      ReadChunkOnThreads(merge.Pool, worker, *step.Reader, merge.Layout.Slot(static_cast<unsigned>(slot)),
                         merge.Layout.SlotBytes, merge.Layout.IoBytes, *step.Read, step.TooLong, merge.Progress);
  merge.Stages.Reading += ClockSpan(start, SuitePlatform::ClockMs());
}

void WriteStage(void* context, std::uint64_t, std::uint64_t, unsigned worker) {
  PipelineStep& step = *static_cast<PipelineStep*>(context);
  MergeState& merge = *step.Merge;
  std::int32_t start = SuitePlatform::ClockMs();
  SetProgressStage(merge.Progress, MergeStage::Writing, step.Write->Number);
  step.Record.Offset = merge.RunsEnd;
  WriteTarget target{&merge.RunsFile, -1, merge.RunsEnd};
  step.Written = WriteSortedChunk(merge.Pool, merge.Layout, *step.Write, step.Run->Descending, merge.Unique, target,
                                  worker, step.Record, step.Failure, merge.Progress);
  merge.Stages.Writing += ClockSpan(start, SuitePlatform::ClockMs());
}

// Runs one step: the read and the write on other threads, the sort on this one, and waits
// for all three. 0, or the exit code of the first failure.
int RunPipelineStep(SorterRun& run, MergeState& merge, ChunkSort& sort, PipelineStep& step, unsigned readSlot,
                    Chunk* sortChunk) {
  std::atomic<std::uint64_t> pending{0};
  if (step.Read != nullptr) {
    pending.fetch_add(1);
    SubmitTask(merge.Pool, {ReadStage, &step, readSlot, 0, &pending});
  }
  if (step.Write != nullptr) {
    pending.fetch_add(1);
    SubmitTask(merge.Pool, {WriteStage, &step, 0, 0, &pending});
  }
  if (sortChunk != nullptr) SortOneChunk(run, merge, sort, *sortChunk);
  WaitForTasks(
      merge.Pool, pending, 0, [](void* p) { TickProgress(*static_cast<MergeProgress*>(p)); }, &merge.Progress);
  if (step.Write != nullptr) {
    if (!step.Written) return ReportStageFailure(merge, step.Failure);
    NoteDropped(merge, step.Write->Lines, step.Write->Bytes, step.Record);
    merge.RunsEnd += step.Record.Bytes;
    merge.Runs.push_back(std::move(step.Record));
  }
  if (step.Read != nullptr && step.ReadEnd == ChunkEnd::LineTooLong) return ReportLongLine(merge, step.TooLong);
  return 0;
}

// Reads, sorts and writes the chunks of an input beyond the area, three at a time: in each
// step the next chunk is read into its slot while the one read before is sorted and the one
// before that is written. 0, or the exit code.
int PipelineChunks(SorterRun& run, MergeState& merge, ChunkReader& reader, ChunkSort& sort) {
  Chunk chunks[3];
  std::uint64_t readCount = 0;  // chunks read with lines
  bool reading = true;
  // Invariant: chunks up to readCount - 3 are runs; readCount - 2 is sorted, readCount - 1 read.
  for (std::uint64_t t = 0;; ++t) {
    PipelineStep step;
    step.Run = &run;
    step.Merge = &merge;
    step.Reader = &reader;
    unsigned slot = static_cast<unsigned>(t % 3);
    step.Read = reading ? &chunks[slot] : nullptr;
    Chunk* sorting = t >= 1 && t - 1 < readCount ? &chunks[(t - 1) % 3] : nullptr;
    step.Write = t >= 2 && t - 2 < readCount ? &chunks[(t - 2) % 3] : nullptr;
    if (step.Read == nullptr && sorting == nullptr && step.Write == nullptr) return 0;
    if (step.Write != nullptr)
      if (int code = OpenRunsFile(merge)) return code;
    if (step.Read != nullptr) SetProgressStage(merge.Progress, MergeStage::Reading, t + 1);
    if (int code = RunPipelineStep(run, merge, sort, step, slot, sorting)) return code;
    if (step.Read == nullptr) continue;
    if (step.Read->Lines != 0) {
      step.Read->Number = ++readCount;
      run.LineCount += step.Read->Lines;
      if (readCount == 1) {
        std::uint64_t expected = (run.InputSize + step.Read->Bytes - 1) / std::max<std::uint64_t>(1, step.Read->Bytes);
        merge.Progress.Chunks = std::max<std::uint64_t>(expected, 2);
        merge.Progress.Total = ExpectedWork(merge, run.InputSize, merge.Progress.Chunks);
      }
    }
    if (step.ReadEnd == ChunkEnd::Last || step.Read->Lines == 0) reading = false;
  }
}

// ---- The whole input at once, on every thread ------------------------------------------

// Input read into an area on every thread: its pieces, each read and scanned by a task of the
// pool. Area byte x holds input byte FileOffset + x; the first Held bytes are there already.
struct WholeRead {
  std::uint8_t* Area = nullptr;
  std::uint64_t FileOffset = 0;
  std::uint64_t Held = 0;
  std::uint64_t Size = 0;  // bytes of the area that the pieces cover
  std::uint64_t PieceBytes = 0;
  std::uint64_t* Pointers = nullptr;  // entry 0 the scratch, entries 1.. the lines in file order
  std::uint64_t Lines = 0;
  std::uint64_t Lfs[Tuning::MergeMaxReadPieces] = {};     // LFs in each piece
  std::uint64_t LastLf[Tuning::MergeMaxReadPieces] = {};  // area offset of its last LF, if any
  std::uint64_t Before[Tuning::MergeMaxReadPieces] = {};  // LFs in the pieces before it
  std::int64_t Longest[Tuning::MergeMaxReadPieces] = {};  // longest line that ends in it
  std::atomic<bool> Short{false};                         // a read brought less than asked
  MergeProgress* Progress = nullptr;                      // sees the bytes read, if set
};

// Reads piece j of the input into its place in the area (but for bytes held already) and
// counts its LFs.
void ReadPiece(void* context, std::uint64_t j, std::uint64_t, unsigned) {
  WholeRead& read = *static_cast<WholeRead*>(context);
  const std::uint64_t from = j * read.PieceBytes;
  const std::uint64_t bytes = std::min(read.PieceBytes, read.Size - from);
  const std::uint64_t readFrom = std::max(from, std::min(read.Held, from + bytes));
  const std::uint64_t readBytes = from + bytes - readFrom;
  if (readBytes != 0 &&
      ReadInput(read.FileOffset + readFrom, read.Area + readFrom, static_cast<std::size_t>(readBytes)) != readBytes) {
    read.Short = true;
    return;
  }
  if (read.Progress != nullptr) AddProgress(*read.Progress, readBytes * Tuning::MergeReadWork);
  const std::uint8_t* at = read.Area + from;
  read.Lfs[j] = static_cast<std::uint64_t>(std::count(at, at + bytes, static_cast<std::uint8_t>('\n')));
  // The last LF lies within the piece's last line's length of its end.
  std::uint64_t last = from + bytes;
  if (read.Lfs[j] != 0)
    while (read.Area[--last] != '\n') {
    }
  read.LastLf[j] = last;
}

// Notes the start of the line after every LF of piece j (entry k + 1 for the k-th LF of the
// input), and the longest line that ends in the piece.
void IndexPiece(void* context, std::uint64_t j, std::uint64_t, unsigned) {
  WholeRead& read = *static_cast<WholeRead*>(context);
  const std::uint64_t from = j * read.PieceBytes;
  const std::uint64_t end = std::min(from + read.PieceBytes, read.Size);
  std::uint64_t k = read.Before[j];  // LFs before this one
  std::int64_t longest = 0;
  // Invariant: entries 1..k + 1 are written once the LF before at has been seen, save the
  // first line start of the piece, which the piece before notes.
  for (const std::uint8_t* at = read.Area + from; at < read.Area + end;) {
    const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(read.Area + end - at));
    if (lf == nullptr) break;
    const std::uint64_t lineEnd = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(lf) - read.Area) + 1;
    ++k;
    if (k < read.Lines) read.Pointers[k + 1] = lineEnd;
    if (k > read.Before[j] + 1) longest = std::max(longest, static_cast<std::int64_t>(lineEnd - read.Pointers[k] - 1));
    at = read.Area + lineEnd;
  }
  read.Longest[j] = longest;
}

// Runs task for every piece of read on the pool and waits for them on the calling thread,
// pool worker worker, keeping the progress line going.
void RunPieces(WorkerPool& pool, WholeRead& read, std::uint64_t pieces,
               void (*task)(void*, std::uint64_t, std::uint64_t, unsigned), MergeProgress& progress, unsigned worker) {
  RunTasks(
      pool, &read, pieces, task, worker, [](void* p) { TickProgress(*static_cast<MergeProgress*>(p)); }, &progress);
}

// The longest line indexed in pieces[0..pieces) of read: the first line ending in each piece
// starts in an earlier one and is measured here, the others by IndexPiece.
std::int64_t LongestIndexed(const WholeRead& read, std::uint64_t pieces) {
  std::int64_t longest = 0;
  for (std::uint64_t j = 0; j < pieces; ++j) {
    longest = std::max(longest, read.Longest[j]);
    if (read.Lfs[j] == 0) continue;
    const std::uint64_t k = read.Before[j] + 1;  // the first LF of piece j ends line k
    const std::uint64_t lineEnd = k < read.Lines ? read.Pointers[k + 1] : read.Size;
    longest = std::max(longest, static_cast<std::int64_t>(lineEnd - read.Pointers[k] - 1));
  }
  return longest;
}

// Reads an input of size bytes into the area on every thread and indexes its lines, as
// ReadChunk would for an input it takes whole: true when every byte ends a line, no line is
// longer than the limit and the lines with their offsets fit the area. False leaves the
// chunk to ReadChunk, which reads again from the start and finds what stood in the way.
bool ReadWholeInput(MergeState& merge, std::uint64_t size, Chunk& chunk) {
  if (size == 0) return false;
  auto read = std::make_unique<WholeRead>();
  read->Area = merge.Layout.Area;
  read->Size = size;
  read->Progress = &merge.Progress;
  read->PieceBytes = std::max<std::uint64_t>(Tuning::MergeMinReadPieceBytes,
                                             (size + Tuning::MergeMaxReadPieces - 1) / Tuning::MergeMaxReadPieces);
  const std::uint64_t pieces = (size + read->PieceBytes - 1) / read->PieceBytes;
  RunPieces(merge.Pool, *read, pieces, ReadPiece, merge.Progress, 0);
  if (read->Short || read->Area[size - 1] != '\n') return false;
  std::uint64_t lines = 0;
  for (std::uint64_t j = 0; j < pieces; ++j) {
    read->Before[j] = lines;
    lines += read->Lfs[j];
  }
  // The same room as ReadChunk leaves: the padding after the last line below the offsets
  // and the scratch entry, at the 8-byte aligned top of the area.
  std::uint64_t* top = TopOf(merge.Layout.Area, merge.Layout.AreaBytes);
  const std::uint64_t topBytes = static_cast<std::uint64_t>(reinterpret_cast<std::uint8_t*>(top) - merge.Layout.Area);
  if (!LinesFit(size, lines, topBytes)) return false;
  read->Lines = lines;
  read->Pointers = top - lines - 1;
  read->Pointers[1] = 0;
  RunPieces(merge.Pool, *read, pieces, IndexPiece, merge.Progress, 0);
  std::int64_t longest = LongestIndexed(*read, pieces);
  if (longest > Tuning::MaxLongestLine) return false;
  chunk = Chunk{};
  chunk.Base = merge.Layout.Area;
  chunk.Pointers = read->Pointers;
  chunk.Lines = lines;
  chunk.Bytes = size;
  chunk.LongestLine = static_cast<std::int32_t>(longest);
  return true;
}

// Reads the whole input as one chunk into the area when it fits there; true when it did,
// with the chunk in merge.OnlyChunk. The caller starts again from the input's first byte
// when it did not.
bool ReadOnlyChunk(SorterRun& run, MergeState& merge, ChunkReader& reader, ChunkEnd& end, LongLine& tooLong) {
  if (run.InputSize + Tuning::WordPadding + 8 > merge.Layout.AreaBytes) return false;
  SetProgressStage(merge.Progress, MergeStage::Reading, 1);
  std::int32_t start = SuitePlatform::ClockMs();
  if (ReadWholeInput(merge, run.InputSize, merge.OnlyChunk)) {
    end = ChunkEnd::Last;
    merge.Stages.Reading += ClockSpan(start, SuitePlatform::ClockMs());
    return true;
  }
  merge.Progress.Done = 0;  // read again below
  end = ReadChunk(reader, merge.Layout.Area, merge.Layout.AreaBytes, merge.Layout.IoBytes, merge.OnlyChunk, tooLong,
                  merge.Progress);
  merge.Stages.Reading += ClockSpan(start, SuitePlatform::ClockMs());
  if (end == ChunkEnd::More) {
    reader = ChunkReader{};
    reader.InputSize = run.InputSize;
    merge.Progress.Done = 0;
    return false;
  }
  return true;
}

}  // namespace

ChunkEnd ReadChunkOnThreads(WorkerPool& pool, unsigned worker, ChunkReader& reader, std::uint8_t* area,
                            std::uint64_t areaBytes, std::size_t ioBytes, Chunk& chunk, LongLine& tooLong,
                            MergeProgress& progress, std::uint64_t pieceBytes) {
  auto sequential = [&] { return ReadChunk(reader, area, areaBytes, ioBytes, chunk, tooLong, progress); };
  std::uint64_t* top = TopOf(area, areaBytes);
  const std::uint64_t topBytes = static_cast<std::uint64_t>(reinterpret_cast<std::uint8_t*>(top) - area);
  // A line of the chunk ends, with the padding after it, below its own offset and the
  // scratch entry: no byte from reach on can be part of the chunk.
  const std::uint64_t reach = topBytes > 16 + Tuning::WordPadding ? topBytes - 16 - Tuning::WordPadding : 0;
  const std::uint64_t left = reader.InputRead ? 0 : reader.InputSize - reader.FileOffset;
  const std::uint64_t size = std::min(reach, reader.TailBytes + left);
  if (pool.Count < 2 || reader.TailBytes > reach || size < 2 * pieceBytes) return sequential();
  if (reader.TailBytes != 0) std::memmove(area, reader.Tail, static_cast<std::size_t>(reader.TailBytes));
  auto read = std::make_unique<WholeRead>();
  read->Area = area;
  read->FileOffset = reader.FileOffset - reader.TailBytes;
  read->Held = reader.TailBytes;
  read->Size = size;
  read->PieceBytes = std::max(pieceBytes, (size + Tuning::MergeMaxReadPieces - 1) / Tuning::MergeMaxReadPieces);
  const std::uint64_t pieces = (size + read->PieceBytes - 1) / read->PieceBytes;
  RunPieces(pool, *read, pieces, ReadPiece, progress, worker);
  if (read->Short) return sequential();
  // The chunk's lines: whole pieces while the line at a piece's last LF still fits (the
  // lines before it then fit too), then line by line in the piece where they stop fitting.
  std::uint64_t lines = 0, end = 0;  // lines of the chunk, and the end of its last one
  std::uint64_t used = 0;            // pieces that hold its lines' LFs
  bool full = false;                 // a line does not fit
  for (std::uint64_t j = 0; j < pieces && !full; ++j) {
    read->Before[j] = lines;
    if (read->Lfs[j] == 0) continue;
    if (LinesFit(read->LastLf[j] + 1, lines + read->Lfs[j], topBytes)) {
      lines += read->Lfs[j];
      end = read->LastLf[j] + 1;
      used = j + 1;
      continue;
    }
    full = true;
    // Invariant: the lines before at are the chunk's, and the one that ends at the next LF
    // is tested next; the piece's last LF ends a line that does not fit.
    for (const std::uint8_t* at = area + j * read->PieceBytes;;) {
      const std::uint64_t lineEnd =
          static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(std::memchr(at, '\n', area + size - at)) - area) +
          1;
      if (!LinesFit(lineEnd, lines + 1, topBytes)) break;
      ++lines;
      end = lineEnd;
      at = area + lineEnd;
    }
    read->Lfs[j] = lines - read->Before[j];
    if (read->Lfs[j] != 0) used = j + 1;
  }
  // What ReadChunk would find in its own way, and the end of the input after a line without
  // LF, are left to it. The line after the chunk is measured before offsets cover it.
  const bool inputEnds = !full && size == reader.TailBytes + left;
  if (lines == 0 || (inputEnds && end != size)) return sequential();
  const void* nextLf = std::memchr(area + end, '\n', static_cast<std::size_t>(size - end));
  const std::uint64_t nextLength =
      nextLf == nullptr ? size - end
                        : static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(nextLf) - area) - end;
  if (nextLength > static_cast<std::uint64_t>(Tuning::MaxLongestLine)) return sequential();
  read->Size = end;
  read->Lines = lines;
  read->Pointers = top - lines - 1;
  read->Pointers[1] = 0;
  RunPieces(pool, *read, used, IndexPiece, progress, worker);
  const std::int64_t longest = LongestIndexed(*read, used);
  if (longest > Tuning::MaxLongestLine) return sequential();
  chunk = Chunk{};
  chunk.Base = area;
  chunk.Pointers = read->Pointers;
  chunk.Lines = lines;
  chunk.Bytes = end;
  chunk.LongestLine = static_cast<std::int32_t>(longest);
  chunk.FileOffset = read->FileOffset;
  // Bytes read past the chunk and below its offsets stay for the next chunk, as ReadChunk
  // leaves them; the rest is read again.
  const std::uint64_t offsetsStart = topBytes - 8 * (lines + 1);
  reader.Tail = area + end;
  reader.TailBytes = inputEnds ? 0 : std::min(size, offsetsStart) - end;
  const std::uint64_t advanced = read->FileOffset + end + reader.TailBytes - reader.FileOffset;
  reader.FileOffset += advanced;
  if (reader.FileOffset == reader.InputSize) reader.InputRead = true;
  reader.LinesBefore += lines;
  AddProgress(progress, advanced * Tuning::MergeReadWork);
  return inputEnds ? ChunkEnd::Last : ChunkEnd::More;
}

int SortChunksIntoRuns(SorterRun& run, MergeState& merge) {
  std::printf("Sorting chunks into runs ...\n");
  std::fflush(stdout);
  merge.ChunksStart = SuitePlatform::ClockMs();
  merge.Progress.StartClock = merge.ChunksStart;
  merge.Progress.OnTerminal = SorterPlatform::StandardOutputIsTerminal();
  merge.Progress.Chunks = 1;
  merge.Progress.Total = ExpectedWork(merge, run.InputSize, 1);
  ChunkReader reader;
  reader.InputSize = run.InputSize;
  run.LineCount = 0;
  auto sort = std::make_unique<ChunkSort>();
  ChunkEnd end = ChunkEnd::More;
  LongLine tooLong;
  if (ReadOnlyChunk(run, merge, reader, end, tooLong)) {
    if (end == ChunkEnd::LineTooLong) return ReportLongLine(merge, tooLong);
    merge.OneChunk = true;
    merge.OnlyChunk.Number = 1;
    run.LineCount = merge.OnlyChunk.Lines;
    if (run.LineCount != 0) SortOneChunk(run, merge, *sort, merge.OnlyChunk);
  } else {
    // Beyond one chunk, gigabytes of runs and output are written, where asking for each
    // range first pays once the machine's free pages have gone cold; the only chunk's dump,
    // at most a block, is written faster without.
    SorterPlatform::AskBeforePositionedWrites(true);
    if (int code = PipelineChunks(run, merge, reader, *sort)) return code;
  }
  merge.ChunksEnd = SuitePlatform::ClockMs();
  if (run.LineCount == 0) {
    EndProgressLine(merge.Progress);
    return 0;
  }
  NumberBuffer number;
  std::string closing = std::string("Chunks: ") + GroupDigits(merge.OneChunk ? 1 : merge.Runs.size(), number);
  CloseProgressLine(merge.Progress, closing.c_str(), false);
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
  PrintComparisons(merge.SortComparisons);
  PrintSortTime(run.LineCount, merge.Stages.Sorting);
  std::printf("Reading time: %s clocks.\n", GroupDigits(merge.Stages.Reading, number));
  if (!merge.OneChunk) std::printf("Writing time: %s clocks.\n", GroupDigits(merge.Stages.Writing, number));
  std::printf("Chunks time: %s clocks.\n", GroupDigits(ClockSpan(merge.ChunksStart, merge.ChunksEnd), number));
  return 0;
}
