// Scanning one file on several threads: workers claim its blocks in file order, check each
// on their own page-aligned buffer, and add the outcomes to the file's tally in file order,
// so that line numbers count every line before and the first disorder is the file's first.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "Checker.h"

namespace {

// The scan's shared state: blocks claimed and tallied so far, and the ring of outcomes of
// blocks checked but not yet tallied (block k's outcome in slot k % the ring's size).
struct ScanState {
  const CheckedFile* File = nullptr;
  ScanRules Rules;
  std::uint64_t BlockCount = 0;
  std::mutex Lock;
  std::condition_variable Tallied;  // a slot of the ring came free, or the scan stops
  std::uint64_t NextClaim = 0;      // the next block a worker takes
  std::uint64_t NextTally = 0;      // the next block whose outcome the tally takes
  std::vector<BlockOutcome> Ring;
  std::vector<unsigned char> Checked;  // per slot: its outcome waits to be tallied
  FileTally Tally;
  bool Stop = false;    // a disorder is tallied or a read failed: no more blocks are claimed
  bool Failed = false;  // a read failed, for the reason in Reason
  std::string Reason;
  std::uint64_t BeforeOffset = 0;  // offsets of the first disorder's two lines
  std::uint64_t AfterOffset = 0;
};

// Takes the next block for a worker, waiting while its slot in the ring is still taken;
// false when no block is left or the scan stops.
bool ClaimBlock(ScanState& scan, std::uint64_t& block) {
  std::unique_lock<std::mutex> lock(scan.Lock);
  scan.Tallied.wait(lock, [&scan] {
    return scan.Stop || scan.NextClaim >= scan.BlockCount || scan.NextClaim < scan.NextTally + scan.Ring.size();
  });
  if (scan.Stop || scan.NextClaim >= scan.BlockCount) return false;
  block = scan.NextClaim++;
  return true;
}

// Adds one outcome to the tally; a disorder takes the number of its later line from the
// lines tallied before the block, and stops the scan.
void TallyOutcome(ScanState& scan, const BlockOutcome& outcome) {
  FileTally& tally = scan.Tally;
  if (outcome.Disordered) {
    tally.FirstDisorder.Found = true;
    tally.FirstDisorder.Equal = outcome.Equal;
    tally.FirstDisorder.LineNumber = tally.Lines + outcome.DisorderIndex + 2;
    scan.BeforeOffset = outcome.BeforeOffset;
    scan.AfterOffset = outcome.AfterOffset;
    scan.Stop = true;
  }
  tally.Lines += outcome.Lines;
  tally.LineBytes += outcome.LineBytes;
  tally.TrailingBytes += outcome.TrailingBytes;
  AddToFingerprint(tally.Sum, outcome.Sum);
}

// Files block's outcome (the caller holds the lock) and tallies every outcome that is
// next in file order.
void FileOutcome(ScanState& scan, std::uint64_t block, const BlockOutcome& outcome) {
  std::size_t slots = scan.Ring.size();
  scan.Ring[block % slots] = outcome;
  scan.Checked[block % slots] = 1;
  while (!scan.Stop && scan.NextTally < scan.BlockCount && scan.Checked[scan.NextTally % slots]) {
    const BlockOutcome& next = scan.Ring[scan.NextTally % slots];
    scan.Checked[scan.NextTally % slots] = 0;
    TallyOutcome(scan, next);
    ++scan.NextTally;
  }
  scan.Tallied.notify_all();
}

// A worker: checks claimed blocks on its buffer until none is left or the scan stops.
void RunWorker(ScanState& scan, char* buffer) {
  std::uint64_t block = 0;
  BlockOutcome outcome;
  std::string reason;
  while (ClaimBlock(scan, block)) {
    bool read = CheckBlock(*scan.File, scan.Rules, block, buffer, outcome, reason);
    std::lock_guard<std::mutex> lock(scan.Lock);
    if (!read) {
      if (!scan.Failed) scan.Reason = reason;
      scan.Failed = scan.Stop = true;
      scan.Tallied.notify_all();
      return;
    }
    FileOutcome(scan, block, outcome);
  }
}

// Page-aligned read buffers for up to workers workers; fewer when memory runs out.
std::vector<char*> AllocateBuffers(unsigned workers) {
  std::vector<char*> buffers;
  for (unsigned k = 0; k < workers; ++k) {
    void* buffer = CheckerPlatform::AllocatePages(LeadBytes + BlockBytes + TailBytes);
    if (buffer == nullptr) break;
    buffers.push_back(static_cast<char*>(buffer));
  }
  return buffers;
}

// Runs a worker on each buffer: the calling thread on the first, a thread of its own on
// every other one the system lets start; returns once all have ended.
void RunWorkers(ScanState& scan, const std::vector<char*>& buffers) {
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < buffers.size(); ++k) {
    try {
      helpers.emplace_back(RunWorker, std::ref(scan), buffers[k]);
    } catch (const std::system_error&) {
      break;  // the threads that started share the blocks
    }
  }
  RunWorker(scan, buffers[0]);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

bool ScanFile(const CheckedFile& file, const ScanRules& rules, unsigned workers, FileTally& tally) {
  ScanState scan;
  scan.File = &file;
  scan.Rules = rules;
  scan.BlockCount = (file.Size + BlockBytes - 1) / BlockBytes;
  if (scan.BlockCount < workers) workers = scan.BlockCount == 0 ? 1 : static_cast<unsigned>(scan.BlockCount);
  std::vector<char*> buffers = AllocateBuffers(workers);
  if (buffers.empty()) {
    PrintReadFailure(file.Path, "not enough memory for a read buffer");
    return false;
  }
  scan.Ring.resize(buffers.size() * BlocksPerWorker);
  scan.Checked.assign(scan.Ring.size(), 0);
  RunWorkers(scan, buffers);
  for (char* buffer : buffers) CheckerPlatform::ReleasePages(buffer);
  Disorder& disorder = scan.Tally.FirstDisorder;
  if (!scan.Failed && disorder.Found &&
      (!ShowLineAt(file, scan.BeforeOffset, disorder.Before, scan.Reason) ||
       !ShowLineAt(file, scan.AfterOffset, disorder.After, scan.Reason)))
    scan.Failed = true;
  if (scan.Failed) {
    PrintReadFailure(file.Path, scan.Reason);
    return false;
  }
  tally = scan.Tally;
  return true;
}
