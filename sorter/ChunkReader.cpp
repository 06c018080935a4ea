// Chunks of whole lines read into the block, and sorted lines written out in large blocks.
#include <algorithm>
#include <climits>
#include <cstring>

#include "MergeMode.h"
#include "Tuning.h"

MergeLayout CutBlock(std::uint8_t* block, std::uint64_t blockBytes) {
  MergeLayout layout;
  layout.Block = block;
  layout.BlockBytes = blockBytes;
  std::uint64_t share = blockBytes / Tuning::MergeIoShare;
  layout.IoBytes =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(share, Tuning::MergeIoMinBytes, Tuning::MergeIoMaxBytes));
  layout.WriteBuffer = block;
  layout.Area = block + layout.IoBytes;
  layout.AreaBytes = blockBytes - layout.IoBytes;
  return layout;
}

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
    std::size_t got = SorterPlatform::ReadAt(InputFile, offset, scratch, want);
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
    std::size_t got = want == 0 ? 0 : SorterPlatform::ReadAt(InputFile, reader.FileOffset, area + bytesEnd, want);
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
