// The merge mode (/merge): the input is read once, in chunks of whole lines; each chunk is
// sorted in memory by the quicksort and written as one sorted run to the runs file, while
// the next chunk is read and the one before is written; the runs are then merged into
// Keltrum.txt by every thread at once, each merging its own range of the lines into its own
// slice of the output. A file that fits in one chunk is written straight from memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Progress.h"
#include "QuicksortEngine.h"
#include "Sorter.h"
#include "Tuning.h"

// ---- The block -------------------------------------------------------------------------

// How the block is cut, a function of its size alone. While chunks are formed: the write
// buffers, then the area, which holds one chunk when the whole input fits there, and else
// three slots, each holding one chunk: the one being read, the one being sorted and the one
// being written. While runs are merged, the whole block is cut again among the merging
// threads (MergeRuns.cpp).
struct MergeLayout {
  std::uint8_t* Block = nullptr;
  std::uint64_t BlockBytes = 0;
  std::size_t IoBytes = 0;       // each chunk read, and each write buffer
  unsigned WriteBuffers = 0;     // of IoBytes each, from the block's start
  std::uint8_t* Area = nullptr;  // after the write buffers: chunk bytes from the bottom of
  std::uint64_t AreaBytes = 0;   // an area or slot, line offsets from its top
  std::uint64_t SlotBytes = 0;   // a third of the area
  std::uint8_t* WriteBuffer(unsigned k) const { return Block + static_cast<std::size_t>(k) * IoBytes; }
  std::uint8_t* Slot(unsigned k) const { return Area + k * SlotBytes; }
};

// Cuts a block of blockBytes bytes (at least one megabyte) at block.
MergeLayout CutBlock(std::uint8_t* block, std::uint64_t blockBytes);

// ---- Threads ---------------------------------------------------------------------------

// A piece of work for the pool: Run(Context, A, B, worker) on whichever thread takes it,
// worker being that thread's index (0 the driver's). Pending counts down when it is done.
struct PoolTask {
  void (*Run)(void* context, std::uint64_t a, std::uint64_t b, unsigned worker) = nullptr;
  void* Context = nullptr;
  std::uint64_t A = 0;
  std::uint64_t B = 0;
  std::atomic<std::uint64_t>* Pending = nullptr;
};

// The threads of the mode: the driver's own (worker 0) and Count - 1 helpers, which take
// tasks from Queue. A thread that waits for its tasks takes queued ones meanwhile, so a task
// may wait for tasks of its own.
struct WorkerPool {
  unsigned Count = 1;
  std::vector<std::thread> Helpers;
  std::mutex Lock;
  std::condition_variable Changed;  // a task queued, a task finished, or Stop
  std::deque<PoolTask> Queue;
  std::atomic<unsigned> Idle{0};  // helpers waiting for a task; changed under Lock, read anywhere as a hint
  bool Stop = false;
};

// Starts count - 1 helper threads (count at least 1), or as many as the system allows;
// Count tells how many threads work.
void StartWorkerPool(WorkerPool& pool, unsigned count);

// Ends and joins the helpers.
void StopWorkerPool(WorkerPool& pool);

// Queues a task; its Pending counter, if any, must already count it.
void SubmitTask(WorkerPool& pool, const PoolTask& task);

// Runs queued tasks on the calling thread (worker) until pending reaches 0; every
// Tuning::MergeTickMs meanwhile it calls tick(context) when one is given.
void WaitForTasks(WorkerPool& pool, std::atomic<std::uint64_t>& pending, unsigned worker, void (*tick)(void*) = nullptr,
                  void* context = nullptr);

// Runs task(context, j, 0, worker) for every j below count on the pool, and waits for all of
// them on the calling thread (worker) as WaitForTasks does, tick included.
void RunTasks(WorkerPool& pool, void* context, std::uint64_t count,
              void (*task)(void* context, std::uint64_t a, std::uint64_t b, unsigned worker), unsigned worker,
              void (*tick)(void*) = nullptr, void* tickContext = nullptr);

// How many helpers wait for work that nothing queued yet will give them.
unsigned IdleHelpers(WorkerPool& pool);

// ---- Chunks ----------------------------------------------------------------------------

// Reads the input sequentially, chunk after chunk, each into the area or slot it is given.
struct ChunkReader {
  std::uint64_t InputSize = 0;
  std::uint64_t FileOffset = 0;        // next byte of the input to read
  std::uint64_t LinesBefore = 0;       // lines of the chunks already read
  const std::uint8_t* Tail = nullptr;  // bytes read past the last chunk: the next one's start
  std::uint64_t TailBytes = 0;
  bool InputRead = false;  // every byte has been read (or the file ended early)
};

// One chunk: its lines' bytes from Base, and PointersToLines entries 0..Lines (entry 0 the
// sort's scratch) with the lines' offsets from Base, in file order until it is sorted.
struct Chunk {
  std::uint8_t* Base = nullptr;
  std::uint64_t* Pointers = nullptr;
  std::uint64_t Lines = 0;
  std::uint64_t Bytes = 0;
  std::int32_t LongestLine = 0;  // bytes before the LF of its longest line
  std::uint64_t FileOffset = 0;  // input offset of its first byte
  std::uint64_t Number = 0;      // 1 for the first chunk of the input
};

enum class ChunkEnd {
  More,         // the area is full; more lines follow
  Last,         // the input holds no more lines (bytes after the last LF are no line)
  LineTooLong,  // more than 2049 bytes before an LF, or without one
};

// Where the first line too long starts: its number (1 for the input's first) and its byte
// offset in the input.
struct LongLine {
  std::uint64_t LineNumber = 0;
  std::uint64_t Offset = 0;
};

// Fills the next chunk at area (areaBytes bytes) from the reader's tail and further reads of
// ioBytes at most: the longest run of whole lines whose bytes, with WordPadding after them,
// and whose offsets with the scratch entry fit there. progress sees the bytes read.
ChunkEnd ReadChunk(ChunkReader& reader, std::uint8_t* area, std::uint64_t areaBytes, std::size_t ioBytes, Chunk& chunk,
                   LongLine& tooLong, MergeProgress& progress);

// The same chunk as ReadChunk, read and indexed on the threads of pool (the caller being
// worker) in pieces of at least pieceBytes: all the input that could still be part of the
// chunk is read at once, and the chunk ends by the same rule. A line too long near the chunk,
// a line without LF at the end of the input or a read that brings less than asked leave
// the chunk to ReadChunk.
ChunkEnd ReadChunkOnThreads(WorkerPool& pool, unsigned worker, ChunkReader& reader, std::uint8_t* area,
                            std::uint64_t areaBytes, std::size_t ioBytes, Chunk& chunk, LongLine& tooLong,
                            MergeProgress& progress, std::uint64_t pieceBytes = Tuning::MergeMinReadPieceBytes);

// ---- Sorting a chunk on several threads ------------------------------------------------

// One thread's share of a chunk sort, on a cache line of its own.
struct alignas(64) SortTally {
  SortCounters Counters;
  std::uint64_t Comparisons = 0;
};

// A chunk being sorted: the keyed form of its lines, and what each thread counted.
struct ChunkSort {
  WorkerPool* Pool = nullptr;
  ImageLines Lines{nullptr, nullptr, 1, 0};
  SortTally Tallies[Tuning::MaxThreads];
  std::atomic<std::uint64_t> Pending{0};  // partitions queued or being sorted
  // Lines that the steps split on several threads at once may still classify, within
  // Tuning::ThreadedStepMaxLines.
  std::atomic<std::uint64_t> ThreadedStepRoom{Tuning::ThreadedStepMaxLines};
};

// PartitionRange(lines, l, r, m, swappings) done on the calling thread (worker) and the
// pool's idle helpers: the same positions afterwards, the same bounds, the same swappings,
// and the calling thread's NumberOfComparisons grown by as much. Every position is compared
// with the pivot once, in pieces of pieceLines (a multiple of 64); then the scan's exchanges
// are made, piece by piece. Needs two bits of memory per position; without them it is
// PartitionRange itself.
PartitionBounds PartitionRangeOnThreads(WorkerPool& pool, ImageLines lines, std::uint64_t l, std::uint64_t r,
                                        std::uint64_t m, std::uint64_t& swappings, unsigned worker,
                                        std::uint64_t pieceLines = Tuning::ThreadedStepPieceLines);

// Sorts entries 1..lineCount of pointers by the lines in image (lines at those offsets,
// followed by WordPadding readable bytes) with the same partitioning steps, exchanges and
// comparisons as SortPointers in the AllInternal mode, whatever the number of threads;
// adds the steps' counters to counters and the comparisons of every thread to comparisons.
// worker is the calling thread's pool index.
void SortChunk(WorkerPool& pool, ChunkSort& sort, std::uint64_t* pointers, std::uint64_t lineCount,
               const std::uint8_t* image, unsigned worker, SortCounters& counters, std::uint64_t& comparisons);

// ---- Runs ------------------------------------------------------------------------------

// A line of a run noted while the run was written: where it starts, relative to the run,
// and the LineKey of its bytes. A run keeps one for the first line that starts at or after
// every Tuning::MergeSampleBytes of it, so that the merge finds any line in it with a short
// read.
struct RunSample {
  std::uint64_t Offset = 0;
  std::uint64_t Key = 0;
};

// A sorted run in the runs file.
struct RunRecord {
  std::uint64_t Offset = 0;
  std::uint64_t Bytes = 0;
  std::uint64_t Lines = 0;
  std::vector<RunSample> Samples;  // by offset
};

// ---- The runs file ---------------------------------------------------------------------

// The runs file: one span of bytes kept in Count files of the platform's runs-file kind,
// stripe i (StripeBytes at i x StripeBytes) at (i / Count) x StripeBytes of file i % Count,
// so that the stripes of each file follow one another in it.
struct RunsFileSet {
  SorterPlatform::RunsHandle Files[Tuning::MergeRunsFiles];
  unsigned Count = 0;  // files open: 0 before the runs file is created and once it is closed
  std::uint64_t StripeBytes = Tuning::MergeStripeBytes;
};

// Creates the runs file's files in directory (see SorterPlatform::CreateRunsFile), with
// stripes of stripeBytes; on failure none is left open and false with the system's reason.
bool CreateRuns(const char* directory, bool allowUnnamed, RunsFileSet& runs, std::string& reason,
                std::uint64_t stripeBytes = Tuning::MergeStripeBytes);

// Writes all count bytes at offset; false with the system's reason on any failure.
bool WriteRuns(const RunsFileSet& runs, std::uint64_t offset, const void* buffer, std::size_t count,
               std::string& reason);

// Reads exactly count bytes at offset; false with the system's reason when it cannot.
bool ReadRuns(const RunsFileSet& runs, std::uint64_t offset, void* buffer, std::size_t count, std::string& reason);

// Gives the space of bytes at offset back where the file system can; they read as zeros.
void ReleaseRuns(const RunsFileSet& runs, std::uint64_t offset, std::uint64_t bytes);

// Hint that bytes at offset are read soon.
void AdviseRunsReadSoon(const RunsFileSet& runs, std::uint64_t offset, std::uint64_t bytes);

// Closes every file of the runs file, which then no longer exists.
void CloseRuns(RunsFileSet& runs);

// A file written at given offsets: the runs file, or the output.
struct WriteTarget {
  const RunsFileSet* Runs = nullptr;  // the runs file; nullptr when the target is the output
  std::intptr_t Output = -1;          // the output's handle
  std::uint64_t Offset = 0;           // where the lines go
};

// Writes all count bytes at offset of target (after its Offset); false with the reason.
bool WriteToTarget(const WriteTarget& target, std::uint64_t offset, const void* buffer, std::size_t count,
                   std::string& reason);

// What went wrong in a stage that other threads ran too: the first failure is kept.
struct StageFailure {
  std::mutex Lock;
  bool Failed = false;
  bool WhileReading = false;  // a read of the runs file, else a write
  bool OfOutput = false;      // the write was the output's
  std::string Reason;
};

// Keeps a failure unless an earlier one is kept already.
void NoteFailure(StageFailure& failure, bool whileReading, bool ofOutput, const std::string& reason);

// Writes the sorted lines of chunk (reversed when descending; with unique, each line once)
// to target on several threads, each gathering its part of them in a write buffer of layout;
// notes the run's samples in record (its Offset is the caller's) and sets its Bytes and
// Lines. False, with the failure kept in failure, when a write failed.
bool WriteSortedChunk(WorkerPool& pool, const MergeLayout& layout, const Chunk& chunk, bool descending, bool unique,
                      const WriteTarget& target, unsigned worker, RunRecord& record, StageFailure& failure,
                      MergeProgress& progress);

// ---- Merging runs ----------------------------------------------------------------------

// The fan-in and number of passes a merge of runCount runs takes with the block.
struct MergePlan {
  std::uint32_t FanIn = 0;
  std::uint32_t Passes = 0;
};
MergePlan PlanMerge(std::uint64_t runCount, const MergeLayout& layout);

// Merges runs[0..count) (each sorted in the direction given; with unique, each line once,
// and every line once in the result) into target: the lines are cut
// into ranges of about rangeBytes (at most Tuning::MergeMaxRanges) by splitter lines placed
// in every run, a number of them that depends on the bytes alone, and every thread of pool
// merges ranges with a loser tree of its own into its slice of target; merged takes the new
// run's samples, bytes and lines. Adds the merge's comparisons to comparisons. False, with
// the failure kept in failure, when a read or write failed.
bool MergeRuns(WorkerPool& pool, const MergeLayout& layout, const RunRecord* runs, std::size_t count, bool descending,
               bool unique, const RunsFileSet& runsFile, const WriteTarget& target, RunRecord& merged,
               std::uint64_t& comparisons, StageFailure& failure, MergeProgress& progress,
               std::uint64_t rangeBytes = Tuning::MergeRangeBytes);

// ---- The mode --------------------------------------------------------------------------

// Everything the mode holds from one phase to the next; what it owns (threads, block, runs
// file) is given back by ReleaseMergeState however the run ends.
struct MergeState {
  WorkerPool Pool;
  bool PoolStarted = false;
  std::uint8_t* Block = nullptr;
  MergeLayout Layout;
  RunsFileSet RunsFile;
  std::uint64_t RunsEnd = 0;       // the runs file's size: where the next run goes
  std::vector<RunRecord> Runs;     // the runs not yet merged, in input order
  Chunk OnlyChunk;                 // the whole input, when it was one chunk
  bool OneChunk = false;           // the input was one chunk: no runs, no merge
  std::int32_t LongestLine = 0;    // over every chunk
  bool Unique = false;             // /unique: every line once
  std::uint64_t DroppedLines = 0;  // duplicates dropped so far, and their bytes
  std::uint64_t DroppedBytes = 0;
  std::uint64_t SortComparisons = 0;
  std::uint64_t MergeComparisons = 0;
  std::int32_t ChunksStart = 0;
  std::int32_t ChunksEnd = 0;
  std::int32_t MergeStart = 0;
  StageTimes Stages;       // busy time of each stage
  MergeProgress Progress;  // the progress line
};

// The smallest block the mode accepts, and the refusal of smaller ones; 0 when accepted.
int CheckMergeBlock(const SorterRun& run);

// Phases of the mode, in order (MergeDriver.cpp runs them). Each returns 0 to go on, or the
// exit code that ends the run.
void StartMergeThreads(MergeState& merge);                    // the threads, before the block
int TakeMergeBlock(const SorterRun& run, MergeState& merge);  // the block, cut for the chunks
int SortChunksIntoRuns(SorterRun& run, MergeState& merge);    // chunks read, sorted, written as runs
int ReportChunks(SorterRun& run, MergeState& merge);          // lines, longest line, sort counters
int DumpOnlyChunk(SorterRun& run, MergeState& merge);         // one chunk: written from memory
int MergeIntoFewerRuns(SorterRun& run, MergeState& merge);    // passes while runs exceed the fan-in
int MergeIntoOutput(SorterRun& run, MergeState& merge);       // the last pass, into Keltrum.txt

// Reports the failure that ended a stage (the file and the system's reason); returns the
// exit code.
int ReportStageFailure(MergeState& merge, const StageFailure& failure);

// Reports that the runs file could not be created, written or read ("create", "write",
// "read") with the system's reason; returns exitCode.
int ReportRunsFileFailure(MergeState& merge, const char* action, const std::string& reason, int exitCode);

// Opens the mode's output: an earlier Keltrum.txt is locked against a second run but left as
// it is, and the lines go to a pending output beside it (SorterPlatform::PendingOutput),
// which PublishMergeOutput puts in place once verified. 0, or the exit code.
int OpenMergeOutput(SorterRun& run);

// Where the lines written to the output go: the pending output, from its start.
WriteTarget OutputTarget(const SorterRun& run);

// Checks the pending output's size (the input's, less the duplicates dropped) and the input,
// puts the output in place as Keltrum.txt, unless another file has taken that name during
// the run, and prints the verification's lines with "<timeLabel> time" since phaseStart. 0,
// or the exit code; on any failure the earlier Keltrum.txt (or none) stays as it was.
int PublishMergeOutput(SorterRun& run, const MergeState& merge, const char* timeLabel, std::int32_t phaseStart);

// Adds the lines and bytes that writing them as written dropped to the mode's duplicates.
void NoteDropped(MergeState& merge, std::uint64_t lines, std::uint64_t bytes, const RunRecord& written);

// Prints, for /unique, the distinct lines and the duplicates dropped, then the lines dumped.
void ReportDistinct(const SorterRun& run, const MergeState& merge, std::uint64_t distinct);

// Gives back the threads, the runs file and the block.
void ReleaseMergeState(MergeState& merge);

// Runs the mode after OpenFiles: block, chunks, runs, merge, verification. Returns the
// exit code.
int RunMergeMode(SorterRun& run);
