// Merging sorted runs on every thread: the lines are cut into ranges by splitter lines,
// each placed exactly in every run, and each range is merged by a tournament (loser) tree of
// its own, one comparison per level for every line, into its own slice of the target. The
// ranges depend on the runs' bytes alone, so the output and every counter are the same on
// any number of threads. Then the passes into fewer runs, and the last one into Keltrum.txt.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "LineCompare.h"
#include "MergeMode.h"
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

// ---- Reading one piece of a run ------------------------------------------------------------

// The part of one run that a range merges: its unread bytes in the runs file, and the buffer
// that holds the current line at Pos (Length bytes with its LF) and what follows it.
struct RunSource {
  std::uint64_t Next = 0;  // next runs file offset to read
  std::uint64_t End = 0;   // end of the piece in the runs file
  std::uint8_t* Buffer = nullptr;
  std::size_t Capacity = 0;  // bytes the buffer takes from reads; WordPadding follow
  std::size_t Fill = 0;
  std::size_t Pos = 0;
  std::size_t Length = 0;
  std::uint64_t Key = 0;  // LineKey of the current line
  bool Done = false;
};

// Moves source to its next line, reading more of its piece when the buffer holds no whole
// line any more; Done once the piece is used up. False when a read failed.
bool NextLine(RunSource& source, const RunsFileSet& runsFile, std::string& reason) {
  source.Pos += source.Length;
  for (;;) {
    // The buffer has WordPadding bytes of slack after what it holds, for the 16-byte test.
    std::size_t length = PaddedLineBytesWithin(source.Buffer + source.Pos, source.Fill - source.Pos);
    if (length != 0 && source.Buffer[source.Pos + length - 1] == '\n') {
      source.Length = length;
      source.Key = LineKey(source.Buffer + source.Pos);
      return true;
    }
    if (source.Next == source.End) {
      source.Done = true;
      source.Length = 0;
      return true;
    }
    std::size_t kept = source.Fill - source.Pos;
    std::memmove(source.Buffer, source.Buffer + source.Pos, kept);
    source.Pos = 0;
    source.Fill = kept;
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(source.Capacity - kept, source.End - source.Next));
    if (!ReadRuns(runsFile, source.Next, source.Buffer + kept, want, reason)) return false;
    source.Next += want;
    source.Fill += want;
    // The next read of the piece is asked for now, so that a cold disk streams.
    AdviseRunsReadSoon(runsFile, source.Next, std::min<std::uint64_t>(want, source.End - source.Next));
  }
}

// ---- The tournament ----------------------------------------------------------------------

// A player of the tournament: a source, with the key of its current line in the merge's
// order (the LineKey, inverted when descending, so that the smaller key always goes first)
// and whether the source is used up.
struct Player {
  std::uint64_t Key = 0;
  std::uint32_t Source = 0;
  bool Done = false;
};

// The tournament over the sources' current lines. Node 0 holds the winner, nodes 1..k-1 the
// loser of the match played there; source s plays from leaf k + s. Each node holds its
// player's key, so that most matches are decided without touching the sources.
struct LoserTree {
  std::vector<Player> Node;
  std::vector<RunSource>* Sources = nullptr;
  std::int32_t Direction = 1;  // -1 when descending: the greater line wins

  // The player of source s as its current line stands.
  Player PlayerOf(std::uint32_t s) const {
    const RunSource& source = (*Sources)[s];
    return {Direction > 0 ? source.Key : ~source.Key, s, source.Done};
  }

  // True when a's line goes out before b's: a used-up source never does, and of equal lines
  // the lower source goes first. Every match of two lines counts as a comparison of them.
  bool Beats(const Player& a, const Player& b) const {
    if (a.Done) return false;
    if (b.Done) return true;
    ++NumberOfComparisons;
    if (a.Key != b.Key) return a.Key < b.Key;
    const RunSource& x = (*Sources)[a.Source];
    const RunSource& y = (*Sources)[b.Source];
    std::int32_t order = CompareLineBytes(x.Buffer + x.Pos, y.Buffer + y.Pos) * Direction;
    return order < 0 || (order == 0 && a.Source < b.Source);
  }
};

// Plays every match once: the winner of each subtree moves up, the loser stays.
void BuildTree(LoserTree& tree) {
  const std::uint32_t k = static_cast<std::uint32_t>(tree.Sources->size());
  tree.Node.assign(k, Player{});
  std::vector<Player> winner(2 * k);
  for (std::uint32_t s = 0; s < k; ++s) winner[k + s] = tree.PlayerOf(s);
  for (std::uint32_t n = k - 1; n >= 1; --n) {
    const Player& a = winner[2 * n];
    const Player& b = winner[2 * n + 1];
    bool aWins = tree.Beats(a, b);
    winner[n] = aWins ? a : b;
    tree.Node[n] = aWins ? b : a;
  }
  tree.Node[0] = winner[1];  // with one source, its leaf
}

// After the winner's source has moved to its next line, replays its matches up the tree.
void ReplayWinner(LoserTree& tree) {
  const std::uint32_t k = static_cast<std::uint32_t>(tree.Node.size());
  Player current = tree.PlayerOf(tree.Node[0].Source);
  for (std::uint32_t n = (k + current.Source) / 2; n >= 1; n /= 2) {
    if (tree.Beats(tree.Node[n], current)) std::swap(tree.Node[n], current);
  }
  tree.Node[0] = current;
}

// ---- Cutting the runs into ranges ----------------------------------------------------------

// A line that cuts the runs: its bytes (with the LF), and the run and run-relative offset it
// comes from, which order it among equal lines.
struct Splitter {
  std::string Line;
  std::uint32_t Run = 0;
  std::uint64_t Offset = 0;
};

// Everything a merge of runs[0..count) shares among its threads.
struct RangeMerge {
  const MergeLayout* Layout = nullptr;
  const RunRecord* Runs = nullptr;
  std::size_t Count = 0;
  std::int32_t Direction = 1;
  bool Unique = false;  // equal lines go to one range, and only the first of them out
  bool Dry = false;     // a pass that only measures each range's output, writing nothing
  const RunsFileSet* RunsFile = nullptr;
  WriteTarget Target;
  std::vector<Splitter> Splitters;
  // Cut[r][s]: where range r starts in run s (run-relative); Cut[ranges][s] is its end.
  std::vector<std::vector<std::uint64_t>> Cut;
  std::vector<std::uint64_t> RangeStart;        // target-relative offset of each range's output
  std::vector<std::uint64_t> RangeLines;        // lines of each range's output
  std::vector<std::uint64_t> RangeBytes;        // bytes of each range's output, as a dry pass finds them
  std::vector<std::vector<RunSample>> Samples;  // of each range's output
  std::atomic<std::uint64_t> NextRange{0};
  // The ranges merged so far: the space of the first ReleasedRanges of them has been given
  // back, and the done ranges after them wait until they hold a step's worth.
  std::mutex ReleaseLock;
  std::vector<bool> RangeDone;
  std::size_t DonePrefix = 0;
  std::size_t ReleasedRanges = 0;
  std::atomic<std::uint64_t> Comparisons{0};
  std::size_t ShareBytes = 0;  // of the block, for each thread that merges
  StageFailure* Failure = nullptr;
  MergeProgress* Progress = nullptr;
};

// -1, 0 or 1 as line a (with its LF) goes out before, with or after line b in the merge's
// direction. Uncounted: the cutting is no part of the merge's comparisons.
std::int32_t OrderOf(const RangeMerge& merge, const std::uint8_t* a, const std::uint8_t* b) {
  return CompareLineBytes(a, b) * merge.Direction;
}

// True when the line of run s at offset, with bytes line, goes to a range after splitter:
// it goes out after it, or equals it and comes from a later run (equal lines of the
// splitter's own run are cut at the splitter's offset by the caller). A merge that keeps
// each line once sends every line equal to the splitter after it, so that no two ranges
// hold the same line.
bool AfterSplitter(const RangeMerge& merge, const Splitter& splitter, std::uint32_t s, const std::uint8_t* line) {
  std::int32_t order = OrderOf(merge, line, reinterpret_cast<const std::uint8_t*>(splitter.Line.data()));
  return order > 0 || (order == 0 && (merge.Unique || s > splitter.Run));
}

// Reads the line of run s at offset into bytes (LineBufferBytes + WordPadding of room);
// false with the reason when the read failed.
bool ReadRunLine(const RangeMerge& merge, std::uint32_t s, std::uint64_t offset, std::uint8_t* bytes,
                 std::string& reason) {
  const RunRecord& run = merge.Runs[s];
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(Tuning::LineBufferBytes, run.Bytes - offset));
  std::memset(bytes, '\n', Tuning::LineBufferBytes + Tuning::WordPadding);
  return ReadRuns(*merge.RunsFile, run.Offset + offset, bytes, want, reason);
}

// Where splitter cuts run s: the run-relative offset of its first line that goes after the
// splitter. A binary search among the run's samples finds the stretch that holds it, which
// is then read and scanned. scratch holds MergeSampleBytes + 2 LineBufferBytes bytes.
bool FindCut(const RangeMerge& merge, const Splitter& splitter, std::uint32_t s, std::uint8_t* scratch,
             std::uint64_t& cut, std::string& reason) {
  const RunRecord& run = merge.Runs[s];
  if (s == splitter.Run) {
    cut = splitter.Offset;
    return true;
  }
  const std::vector<RunSample>& samples = run.Samples;
  const std::uint64_t splitterKey = LineKey(reinterpret_cast<const std::uint8_t*>(splitter.Line.data()));
  // Invariant: samples before lo go before the splitter; samples from hi on go after it.
  std::size_t lo = 0, hi = samples.size();
  while (lo < hi) {
    std::size_t middle = lo + (hi - lo) / 2;
    bool after;
    if (samples[middle].Key != splitterKey) {
      after = (samples[middle].Key < splitterKey ? -1 : 1) * merge.Direction > 0;
    } else {
      if (!ReadRunLine(merge, s, samples[middle].Offset, scratch, reason)) return false;
      after = AfterSplitter(merge, splitter, s, scratch);
    }
    if (after)
      hi = middle;
    else
      lo = middle + 1;
  }
  // The cut lies after the last sample that goes before (or at the run's start) and at or
  // before the first sample that goes after (or the run's end).
  std::uint64_t from = lo == 0 ? 0 : samples[lo - 1].Offset;
  std::uint64_t to = lo == samples.size() ? run.Bytes : samples[lo].Offset;
  while (from < to) {
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(Tuning::MergeSampleBytes + Tuning::LineBufferBytes, run.Bytes - from));
    std::memset(scratch + want, '\n', Tuning::WordPadding);
    if (!ReadRuns(*merge.RunsFile, run.Offset + from, scratch, want, reason)) return false;
    // Invariant: every line of the run before from goes before the splitter.
    std::size_t at = 0;
    while (from + at < to) {
      const void* lf = std::memchr(scratch + at, '\n', want - at);
      if (lf == nullptr) break;  // a line that goes on past this read: read again from it
      if (AfterSplitter(merge, splitter, s, scratch + at)) {
        cut = from + at;
        return true;
      }
      at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - scratch) + 1;
    }
    if (at == 0) break;  // no whole line: the run cannot end without an LF
    from += at;
  }
  cut = to;
  return true;
}

// Candidates for the splitters: the lines of every few samples of every run, each standing
// for about the same bytes of its run, in merge order. Returns false when a read failed.
bool ChooseSplitters(RangeMerge& merge, std::size_t ranges, std::string& reason) {
  std::size_t samples = 0;
  for (std::size_t s = 0; s < merge.Count; ++s) samples += merge.Runs[s].Samples.size();
  std::size_t every = std::max<std::size_t>(1, samples / (ranges * Tuning::MergeCandidatesPerRange));
  std::vector<Splitter> candidates;
  std::vector<std::uint8_t> line(Tuning::LineBufferBytes + Tuning::WordPadding);
  for (std::size_t s = 0; s < merge.Count; ++s) {
    const std::vector<RunSample>& runSamples = merge.Runs[s].Samples;
    for (std::size_t k = every / 2; k < runSamples.size(); k += every) {
      if (!ReadRunLine(merge, static_cast<std::uint32_t>(s), runSamples[k].Offset, line.data(), reason)) return false;
      std::size_t length = LineBytesWithin(line.data(), Tuning::LineBufferBytes);
      candidates.push_back({std::string(reinterpret_cast<const char*>(line.data()), length),
                            static_cast<std::uint32_t>(s), runSamples[k].Offset});
    }
  }
  for (Splitter& candidate : candidates) candidate.Line.append(Tuning::WordPadding, '\n');
  std::sort(candidates.begin(), candidates.end(), [&](const Splitter& a, const Splitter& b) {
    std::int32_t order = OrderOf(merge, reinterpret_cast<const std::uint8_t*>(a.Line.data()),
                                 reinterpret_cast<const std::uint8_t*>(b.Line.data()));
    if (order != 0) return order < 0;
    return a.Run != b.Run ? a.Run < b.Run : a.Offset < b.Offset;
  });
  merge.Splitters.clear();
  for (std::size_t r = 1; r < ranges && !candidates.empty(); ++r)
    merge.Splitters.push_back(candidates[r * candidates.size() / ranges]);
  return true;
}

// Places splitter j in every run (a task of the pool).
void PlaceSplitter(void* context, std::uint64_t j, std::uint64_t, unsigned) {
  RangeMerge& merge = *static_cast<RangeMerge*>(context);
  std::vector<std::uint8_t> scratch(Tuning::MergeSampleBytes + 2 * Tuning::LineBufferBytes + Tuning::WordPadding);
  std::string reason;
  for (std::size_t s = 0; s < merge.Count; ++s) {
    if (!FindCut(merge, merge.Splitters[j], static_cast<std::uint32_t>(s), scratch.data(), merge.Cut[j + 1][s],
                 reason)) {
      NoteFailure(*merge.Failure, true, false, reason);
      return;
    }
  }
}

// Cuts runs[0..count) into ranges of about rangeBytes each, at most MergeMaxRanges, and
// works out where each range's output goes. False when a read failed.
bool PlanRanges(WorkerPool& pool, RangeMerge& merge, std::uint64_t rangeBytes, unsigned worker) {
  std::uint64_t bytes = 0;
  for (std::size_t s = 0; s < merge.Count; ++s) bytes += merge.Runs[s].Bytes;
  std::size_t ranges = static_cast<std::size_t>(
      std::clamp<std::uint64_t>((bytes + rangeBytes - 1) / rangeBytes, 1, Tuning::MergeMaxRanges));
  std::string reason;
  if (ranges > 1 && !ChooseSplitters(merge, ranges, reason)) {
    NoteFailure(*merge.Failure, true, false, reason);
    return false;
  }
  ranges = merge.Splitters.size() + 1;
  merge.Cut.assign(ranges + 1, std::vector<std::uint64_t>(merge.Count, 0));
  for (std::size_t s = 0; s < merge.Count; ++s) merge.Cut[ranges][s] = merge.Runs[s].Bytes;
  RunTasks(pool, &merge, merge.Splitters.size(), PlaceSplitter, worker);
  if (merge.Failure->Failed) return false;
  merge.RangeStart.assign(ranges + 1, 0);
  for (std::size_t r = 0; r < ranges; ++r) {
    std::uint64_t bytesOfRange = 0;
    for (std::size_t s = 0; s < merge.Count; ++s) bytesOfRange += merge.Cut[r + 1][s] - merge.Cut[r][s];
    merge.RangeStart[r + 1] = merge.RangeStart[r] + bytesOfRange;
  }
  merge.Samples.assign(ranges, {});
  merge.RangeLines.assign(ranges, 0);
  merge.RangeBytes.assign(ranges, 0);
  merge.RangeDone.assign(ranges, false);
  return true;
}

// Notes range r merged, and gives the runs' space of every range before the first one not
// yet merged back to the file system, a step's worth at a time: nothing reads it again. The
// space is given back outside the lock: it may wait for the disk, and the threads that
// finish ranges meanwhile go on merging.
void ReleaseMerged(RangeMerge& merge, std::size_t r) {
  std::size_t first = 0, end = 0;  // ranges [first, end) to give back
  {
    std::lock_guard<std::mutex> hold(merge.ReleaseLock);
    merge.RangeDone[r] = true;
    while (merge.DonePrefix < merge.RangeDone.size() && merge.RangeDone[merge.DonePrefix]) ++merge.DonePrefix;
    std::uint64_t bytes = merge.RangeStart[merge.DonePrefix] - merge.RangeStart[merge.ReleasedRanges];
    bool all = merge.DonePrefix == merge.RangeDone.size();
    if (bytes == 0 || (!all && bytes < Tuning::MergeReleaseStepBytes * merge.Count)) return;
    first = merge.ReleasedRanges;
    end = merge.ReleasedRanges = merge.DonePrefix;
  }
  for (std::size_t s = 0; s < merge.Count; ++s) {
    std::uint64_t from = merge.Cut[first][s], to = merge.Cut[end][s];
    ReleaseRuns(*merge.RunsFile, merge.Runs[s].Offset + from, to - from);
  }
}

// ---- Merging one range -----------------------------------------------------------------------

// Gives each run's piece of range r its buffer in the share of the block after its first
// outBytes, and reads its first line. False, with the reason, when a read failed.
bool OpenRangeSources(const RangeMerge& merge, std::size_t r, std::uint8_t* share, std::size_t outBytes,
                      std::vector<RunSource>& sources, std::string& reason) {
  const std::size_t k = merge.Count;
  const std::size_t sourceBytes = (merge.ShareBytes - outBytes) / k / 8 * 8;
  sources.assign(k, {});
  for (std::size_t s = 0; s < k; ++s) {
    RunSource& source = sources[s];
    source.Next = merge.Runs[s].Offset + merge.Cut[r][s];
    source.End = merge.Runs[s].Offset + merge.Cut[r + 1][s];
    source.Buffer = share + outBytes + s * sourceBytes;
    source.Capacity = sourceBytes - Tuning::WordPadding;
    if (!NextLine(source, *merge.RunsFile, reason)) return false;
  }
  return true;
}

// Merges range r through the share of the block at share into its slice of the target (or,
// in a dry pass, only measures what it would write), noting its lines in RangeLines. A line
// equal to the one written before it is dropped when the merge keeps each line once.
bool MergeRange(RangeMerge& merge, std::size_t r, std::uint8_t* share, std::string& reason, bool& readFailed) {
  const std::size_t outBytes = std::min<std::size_t>(Tuning::MergeIoMaxBytes, merge.ShareBytes / (merge.Count + 1));
  std::vector<RunSource> sources;
  if (!OpenRangeSources(merge, r, share, outBytes, sources, reason)) {
    readFailed = true;
    return false;
  }
  LoserTree tree;
  tree.Sources = &sources;
  tree.Direction = merge.Direction;
  BuildTree(tree);
  std::uint64_t at = merge.Dry ? 0 : merge.RangeStart[r];  // target-relative offset of the next line
  std::size_t kept = 0;                                    // bytes at the buffer's start written already
  std::size_t fill = 0;
  std::size_t lastLength = 0;  // the line written last ends at fill
  std::uint64_t lines = 0;
  // Writes the buffer's new bytes; the line written last stays at its start, for the next
  // line to be compared with.
  // A merge that keeps each line once measures every range before it merges it: the
  // measuring pass takes its share of the progress.
  const std::uint64_t work = !merge.Unique ? Tuning::MergeMergeWork
                             : merge.Dry   ? Tuning::MergeMeasureWork
                                           : Tuning::MergeMergeWork - Tuning::MergeMeasureWork;
  auto flush = [&] {
    if (fill == kept) return true;
    if (!merge.Dry && !WriteToTarget(merge.Target, at - (fill - kept), share + kept, fill - kept, reason)) return false;
    AddProgress(*merge.Progress, (fill - kept) * work);
    std::memmove(share, share + fill - lastLength, lastLength);
    kept = fill = lastLength;
    return true;
  };
  // Invariant: the lines before at in the range's slice are the range's first lines, in order.
  for (;;) {
    RunSource& best = sources[tree.Node[0].Source];
    if (best.Done) break;
    const std::uint8_t* line = best.Buffer + best.Pos;
    if (!merge.Unique || lastLength == 0 || CompareLineBytes(share + fill - lastLength, line) != 0) {
      if (fill + best.Length > outBytes && !flush()) return false;
      std::uint64_t nextMultiple =
          (at + Tuning::MergeSampleBytes - 1) / Tuning::MergeSampleBytes * Tuning::MergeSampleBytes;
      if (!merge.Dry && nextMultiple < at + best.Length) merge.Samples[r].push_back({at, best.Key});
      std::memcpy(share + fill, line, best.Length);
      fill += best.Length;
      at += best.Length;
      lastLength = best.Length;
      ++lines;
    }
    if (!NextLine(best, *merge.RunsFile, reason)) {
      readFailed = true;
      return false;
    }
    ReplayWinner(tree);
  }
  if (!flush()) return false;
  merge.RangeLines[r] = lines;
  if (merge.Dry) merge.RangeBytes[r] = at;
  return true;
}

// A thread's part of the merge (a task of the pool): takes the next range and merges it,
// until none is left or a read or write failed anywhere.
void MergeRanges(void* context, std::uint64_t shareIndex, std::uint64_t, unsigned) {
  RangeMerge& merge = *static_cast<RangeMerge*>(context);
  std::uint8_t* share = merge.Layout->Block + static_cast<std::size_t>(shareIndex) * merge.ShareBytes;
  const std::uint64_t before = NumberOfComparisons;
  for (;;) {
    std::size_t r = static_cast<std::size_t>(merge.NextRange.fetch_add(1));
    if (r >= merge.Samples.size() || merge.Failure->Failed) break;
    std::string reason;
    bool readFailed = false;
    if (!MergeRange(merge, r, share, reason, readFailed)) {
      NoteFailure(*merge.Failure, readFailed, !readFailed && merge.Target.Runs == nullptr, reason);
      break;
    }
    if (!merge.Dry) ReleaseMerged(merge, r);
  }
  if (!merge.Dry) merge.Comparisons += NumberOfComparisons - before;
}

}  // namespace

bool MergeRuns(WorkerPool& pool, const MergeLayout& layout, const RunRecord* runs, std::size_t count, bool descending,
               bool unique, const RunsFileSet& runsFile, const WriteTarget& target, RunRecord& merged,
               std::uint64_t& comparisons, StageFailure& failure, MergeProgress& progress, std::uint64_t rangeBytes) {
  auto merge = std::make_unique<RangeMerge>();
  merge->Layout = &layout;
  merge->Runs = runs;
  merge->Count = count;
  merge->Direction = descending ? -1 : 1;
  merge->Unique = unique;
  merge->RunsFile = &runsFile;
  merge->Target = target;
  merge->Failure = &failure;
  merge->Progress = &progress;
  // As many threads merge at once as the block gives each source a buffer of at least
  // MergeMinRangeBufferBytes.
  std::uint64_t byMemory = layout.BlockBytes / ((count + 1) * Tuning::MergeMinRangeBufferBytes);
  unsigned threads = static_cast<unsigned>(std::clamp<std::uint64_t>(byMemory, 1, pool.Count));
  if (!PlanRanges(pool, *merge, rangeBytes, 0)) return false;
  merge->ShareBytes = static_cast<std::size_t>(layout.BlockBytes / threads / 64 * 64);
  // Every thread merges ranges until none is left; dry, they only measure them.
  auto pass = [&](bool dry) {
    merge->Dry = dry;
    merge->NextRange = 0;
    RunTasks(
        pool, merge.get(), threads, MergeRanges, 0, [](void* p) { TickProgress(*static_cast<MergeProgress*>(p)); },
        &progress);
    return !failure.Failed;
  };
  // Where each range's output starts is known from the runs, unless duplicates are dropped:
  // then a dry pass finds each range's bytes first.
  if (unique) {
    if (!pass(true)) return false;
    for (std::size_t r = 0; r < merge->RangeBytes.size(); ++r)
      merge->RangeStart[r + 1] = merge->RangeStart[r] + merge->RangeBytes[r];
  }
  bool written = pass(false);
  comparisons += merge->Comparisons;
  if (!written) return false;
  merged.Bytes = merge->RangeStart.back();
  merged.Lines = 0;
  for (std::uint64_t lines : merge->RangeLines) merged.Lines += lines;
  merged.Samples.clear();
  for (const std::vector<RunSample>& samples : merge->Samples)
    merged.Samples.insert(merged.Samples.end(), samples.begin(), samples.end());
  return true;
}

namespace {

// Bytes of runs together: what merging them writes (but for duplicates).
std::uint64_t BytesOf(const std::vector<RunRecord>& runs) {
  std::uint64_t bytes = 0;
  for (const RunRecord& record : runs) bytes += record.Bytes;
  return bytes;
}

// Lines of runs together.
std::uint64_t LinesOf(const std::vector<RunRecord>& runs) {
  std::uint64_t lines = 0;
  for (const RunRecord& record : runs) lines += record.Lines;
  return lines;
}

// One pass that merges every group of fanIn consecutive runs into one new run at the end of
// the runs file; a group of one run waits for the next pass as it is. 0, or the exit code.
int MergePass(const SorterRun& run, MergeState& merge, std::uint32_t fanIn) {
  std::vector<RunRecord> merged;
  for (std::size_t first = 0; first < merge.Runs.size(); first += fanIn) {
    std::size_t count = std::min<std::size_t>(fanIn, merge.Runs.size() - first);
    if (count == 1) {
      merged.push_back(std::move(merge.Runs[first]));
      continue;
    }
    RunRecord record;
    record.Offset = merge.RunsEnd;
    StageFailure failure;
    WriteTarget target{&merge.RunsFile, -1, merge.RunsEnd};
    if (!MergeRuns(merge.Pool, merge.Layout, &merge.Runs[first], count, run.Descending, merge.Unique, merge.RunsFile,
                   target, record, merge.MergeComparisons, failure, merge.Progress))
      return ReportStageFailure(merge, failure);
    std::uint64_t lines = 0, bytes = 0;
    for (std::size_t s = first; s < first + count; ++s) lines += merge.Runs[s].Lines, bytes += merge.Runs[s].Bytes;
    NoteDropped(merge, lines, bytes, record);
    merge.RunsEnd += record.Bytes;
    merged.push_back(std::move(record));
  }
  NumberBuffer pass, passes;
  std::string closing = std::string("Pass: ") + GroupDigits(merge.Progress.Pass, pass) + " of " +
                        GroupDigits(merge.Progress.Passes, passes);
  CloseProgressLine(merge.Progress, closing.c_str(), false);
  merge.Runs = std::move(merged);
  return 0;
}

}  // namespace

int MergeIntoFewerRuns(SorterRun& run, MergeState& merge) {
  NumberBuffer number, other, third;
  merge.MergeStart = SuitePlatform::ClockMs();
  MergePlan plan = PlanMerge(merge.Runs.size(), merge.Layout);
  std::printf("Merging %s %s in %s %s, at most %s at a time ...\n", GroupDigits(merge.Runs.size(), number),
              merge.Runs.size() == 1 ? "run" : "runs", GroupDigits(plan.Passes, other),
              plan.Passes == 1 ? "pass" : "passes",
              GroupDigits(std::min<std::uint64_t>(plan.FanIn, merge.Runs.size()), third));
  std::fflush(stdout);
  merge.Progress.Passes = plan.Passes;
  merge.Progress.Total = merge.Progress.Done + BytesOf(merge.Runs) * plan.Passes * Tuning::MergeMergeWork + 1;
  for (merge.Progress.Pass = 1; merge.Runs.size() > plan.FanIn; ++merge.Progress.Pass) {
    SetProgressStage(merge.Progress, MergeStage::Merging, 0);
    if (int code = MergePass(run, merge, plan.FanIn)) return code;
  }
  return 0;
}

int MergeIntoOutput(SorterRun& run, MergeState& merge) {
  SetProgressStage(merge.Progress, MergeStage::Merging, 0);
  RunRecord output;
  StageFailure failure;
  if (!MergeRuns(merge.Pool, merge.Layout, merge.Runs.data(), merge.Runs.size(), run.Descending, merge.Unique,
                 merge.RunsFile, OutputTarget(run), output, merge.MergeComparisons, failure, merge.Progress))
    return ReportStageFailure(merge, failure);
  NoteDropped(merge, LinesOf(merge.Runs), BytesOf(merge.Runs), output);
  NumberBuffer pass, passes;
  std::string closing = std::string("Pass: ") + GroupDigits(merge.Progress.Pass, pass) + " of " +
                        GroupDigits(merge.Progress.Passes, passes);
  CloseProgressLine(merge.Progress, closing.c_str(), true);
  CloseRuns(merge.RunsFile);
  NumberBuffer number;
  std::printf("NumberOfMergeComparisons: %s\n", GroupDigits(merge.MergeComparisons, number));
  ReportDistinct(run, merge, output.Lines);
  return 0;
}
