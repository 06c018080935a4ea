// The merge mode (/merge): the input is read once, in chunks of whole lines that fill the
// block; each chunk is sorted in memory by the quicksort and written as one sorted run to
// the runs file; the runs are then merged into Keltrum.txt. A file that fits in one chunk
// is written straight from memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Progress.h"
#include "QuicksortEngine.h"
#include "Sorter.h"

// How the block is cut. While chunks are formed: the chunk area, then the write buffer.
// While runs are merged, the whole block is cut again into the runs' buffers and the
// write buffer (MergeBuffers).
struct MergeLayout {
  std::uint8_t* Block = nullptr;
  std::uint64_t BlockBytes = 0;
  std::size_t IoBytes = 0;       // size of each chunk read and of the write buffer
  std::uint8_t* Area = nullptr;  // chunk bytes from the bottom, line offsets from the top
  std::uint64_t AreaBytes = 0;
  std::uint8_t* WriteBuffer = nullptr;  // IoBytes bytes
};

// Cuts a block of blockBytes bytes (at least one megabyte) at block.
MergeLayout CutBlock(std::uint8_t* block, std::uint64_t blockBytes);

// ---- Chunks ----------------------------------------------------------------------------

// Reads the input sequentially into the chunk area, chunk after chunk.
struct ChunkReader {
  std::uint64_t InputSize = 0;
  std::uint64_t FileOffset = 0;  // next byte of the input to read
  std::uint64_t TailStart = 0;   // bytes read past the last chunk, at area offset TailStart:
  std::uint64_t TailBytes = 0;   // the start of the next chunk
  bool InputRead = false;        // every byte has been read (or the file ended early)
};

// One chunk in the area: its lines' bytes from area offset 0, and PointersToLines
// entries 0..Lines (entry 0 the sort's scratch) with the lines' area offsets in file order.
struct Chunk {
  std::uint64_t* Pointers = nullptr;
  std::uint64_t Lines = 0;
  std::uint64_t Bytes = 0;
  std::int32_t LongestLine = 0;  // bytes before the LF of its longest line
  std::uint64_t FileOffset = 0;  // input offset of its first byte
};

enum class ChunkEnd {
  More,         // the area is full; more lines follow
  Last,         // the input holds no more lines (bytes after the last LF are no line)
  LineTooLong,  // a line of more than 2049 bytes before its LF; its length is reported
};

// Told the input offset reached after every read.
struct ReadProgress {
  void (*Print)(void* context, std::uint64_t fileOffset) = nullptr;
  void* Context = nullptr;
};

// Fills the next chunk from the reader's tail and further reads of ioBytes at most.
// LineTooLong sets tooLongLength to the bytes before that line's LF (clamped to INT32_MAX).
ChunkEnd ReadChunk(ChunkReader& reader, const MergeLayout& layout, Chunk& chunk, std::int64_t& tooLongLength,
                   ReadProgress progress);

// ---- Sorting a chunk on several threads ------------------------------------------------

// One thread's share of a chunk sort, on a cache line of its own.
struct alignas(64) SortTally {
  SortCounters Counters;
  std::uint64_t Comparisons = 0;
  std::atomic<std::uint64_t> Progress{0};  // its progress count, read by the progress lines
};

struct SortTask {
  std::uint64_t Left = 0;
  std::uint64_t Right = 0;
};

// The threads that sort partitions of a chunk: the driver's own and Count - 1 helpers.
// Partitions wait in Queue; Outstanding counts those queued or being sorted.
struct SortWorkers {
  unsigned Count = 1;
  std::vector<std::thread> Helpers;
  std::mutex Lock;
  std::condition_variable Changed;  // a partition queued, the last one finished, or Stop
  std::vector<SortTask> Queue;
  std::uint64_t Outstanding = 0;
  unsigned Idle = 0;  // threads waiting for a partition
  bool Stop = false;
  ImageLines Lines{nullptr, nullptr, 1, 0};  // the chunk being sorted, keyed (KeyImageLines)
  std::unique_ptr<SortTally[]> Tallies;      // one per thread, index 0 the driver's
};

// Starts count - 1 helper threads (count at least 1), or as many as the system allows;
// Count tells how many threads sort.
void StartSortWorkers(SortWorkers& workers, unsigned count);

// Ends and joins the helpers.
void StopSortWorkers(SortWorkers& workers);

// Told the progress count so far (over all threads) now and then by the driver's thread.
struct SortProgress {
  void (*Print)(void* context, std::uint64_t progressCount) = nullptr;
  void* Context = nullptr;
};

// Sorts entries 1..lineCount of pointers by the lines in image (lines at those offsets,
// followed by WordPadding readable bytes) with the same partitioning steps, exchanges and
// comparisons as SortPointers in the AllInternal mode, whatever the number of threads;
// adds the steps' counters to counters, and the comparisons of every thread to the calling
// thread's NumberOfComparisons.
void SortChunk(SortWorkers& workers, std::uint64_t* pointers, std::uint64_t lineCount, const std::uint8_t* image,
               SortCounters& counters, SortProgress progress);

// ---- Writing sorted lines --------------------------------------------------------------

// Where sorted lines go: the runs file from an offset on, or the output stream.
struct LineSink {
  SorterPlatform::RunsHandle Runs;
  std::uint64_t Offset = 0;        // next runs file offset to write
  std::FILE* Stream = nullptr;     // the output instead of the runs file when set
  std::uint8_t* Buffer = nullptr;  // gathers lines for large writes
  std::size_t Capacity = 0;
  std::size_t Fill = 0;
  std::uint64_t Written = 0;  // bytes handed over so far, buffered ones included
  std::string Reason;         // the system's reason of a failed write
};

// Appends one line (with its LF) to the sink; false when a write failed.
bool PutLine(LineSink& sink, const std::uint8_t* line, std::size_t length);

// Writes what the sink still buffers; false when the write failed.
bool FlushSink(LineSink& sink);

// Told the number of lines written so far, every so often.
struct WriteProgress {
  void (*Print)(void* context, std::uint64_t linesWritten) = nullptr;
  void* Context = nullptr;
  std::uint64_t Period = 0;  // Print before line k when k % Period == 1; 0: never
};

// Writes the chunk's lines in sorted order (reversed when descending) to the sink.
bool WriteChunk(const Chunk& chunk, const std::uint8_t* area, bool descending, LineSink& sink, WriteProgress progress);

// ---- Merging runs ----------------------------------------------------------------------

// A sorted run in the runs file.
struct RunRecord {
  std::uint64_t Offset = 0;
  std::uint64_t Bytes = 0;
  std::uint64_t Lines = 0;
};

// The fan-in and number of passes a merge of runCount runs takes with the block.
struct MergePlan {
  std::uint32_t FanIn = 0;
  std::uint32_t Passes = 0;
};
MergePlan PlanMerge(std::uint64_t runCount, const MergeLayout& layout);

// Told the bytes written so far in the current merge.
struct MergeProgress {
  void (*Print)(void* context, std::uint64_t bytesWritten) = nullptr;
  void* Context = nullptr;
};

enum class MergeFailure { None, ReadFailed, WriteFailed };

// Merges runs[0..count) (each sorted in the direction given) through a loser tree into the
// sink, reading each run sequentially through an equal share of the block outside the
// sink's buffer; space the merge has read is given back to the file system as it goes.
// Its line comparisons are CompareLines calls, counted in NumberOfComparisons.
MergeFailure MergeRuns(const RunRecord* runs, std::size_t count, const MergeLayout& layout, bool descending,
                       SorterPlatform::RunsHandle runsFile, LineSink& sink, std::string& reason,
                       MergeProgress progress);

// ---- The mode --------------------------------------------------------------------------

// Everything the mode holds from one phase to the next; what it owns (threads, block, runs
// file) is given back by ReleaseMergeState however the run ends.
struct MergeState {
  SortWorkers Workers;
  bool WorkersStarted = false;
  std::uint8_t* Block = nullptr;
  MergeLayout Layout;
  SorterPlatform::RunsHandle RunsFile;
  bool RunsFileOpen = false;
  LineSink RunsSink;             // writes the runs, one after the other
  std::vector<RunRecord> Runs;   // the runs not yet merged, in input order
  Chunk LastChunk;               // the chunk read last; the whole input when OnlyChunk
  bool OnlyChunk = false;        // the input was one chunk: no runs, no merge
  std::int32_t LongestLine = 0;  // over every chunk
  std::uint64_t SortClocks = 0;  // spent sorting chunks
  std::int32_t ChunksStart = 0;
  std::int32_t ChunksEnd = 0;
  std::int32_t MergeStart = 0;
  std::uint64_t SortComparisons = 0;  // NumberOfComparisons once the chunks are sorted
  MergeTicker Ticker;                 // the progress lines
};

// The smallest block the mode accepts, and the refusal of smaller ones; 0 when accepted.
int CheckMergeBlock(const SorterRun& run);

// Phases of the mode, in order (MergeDriver.cpp runs them). Each returns 0 to go on, or the
// exit code that ends the run.
void StartMergeThreads(MergeState& merge);                    // sorting threads, before the block
int TakeMergeBlock(const SorterRun& run, MergeState& merge);  // the block, cut for the chunks
int SortChunksIntoRuns(SorterRun& run, MergeState& merge);    // chunks read, sorted, written as runs
int ReportChunks(SorterRun& run, MergeState& merge);          // lines, longest line, sort counters
int DumpOnlyChunk(SorterRun& run, MergeState& merge);         // one chunk: written from memory
int MergeIntoFewerRuns(SorterRun& run, MergeState& merge);    // passes while runs exceed the fan-in
int MergeIntoOutput(SorterRun& run, MergeState& merge);       // the last pass, into Keltrum.txt

// Writes what the sink buffers and reports a failed write of it (the file and the system's
// reason); 0, or the exit code that ends the run.
int FlushOrReport(MergeState& merge, LineSink& sink);

// Reports a failed write of the sink's file with the system's reason; the exit code.
int ReportWriteFailure(MergeState& merge, const LineSink& sink);

// Reports that the runs file could not be created, written or read ("create", "write",
// "read") with the system's reason; returns exitCode.
int ReportRunsFileFailure(MergeState& merge, const char* action, const std::string& reason, int exitCode);

// A sink that gathers lines in the layout's write buffer for stream, or for the runs file
// when stream is nullptr.
LineSink OpenSink(const MergeState& merge, std::FILE* stream);

// Gives back the threads, the runs file and the block.
void ReleaseMergeState(MergeState& merge);

// Runs the mode after OpenFiles: block, chunks, runs, merge, verification. Returns the
// exit code.
int RunMergeMode(SorterRun& run);
