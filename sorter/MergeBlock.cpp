// The merge mode's block: the smallest accepted, how much of it the machine gives, and how
// it is cut for the chunks.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "MergeMode.h"
#include "TestHooks.h"
#include "Tuning.h"

namespace {

// The largest whole number of megabytes, from the smallest accepted up to below
// requestedMegabytes, that the machine can back now; 0 when not even the smallest can be had.
std::int64_t LargestBlockToBeHad(std::int64_t requestedMegabytes) {
  // Invariant: lo megabytes can be had (when not 0) and hi + 1 cannot.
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
  return lo;
}

// A block of megabytes megabytes; nullptr when the machine refuses it (as a test build can
// make it do).
std::uint8_t* AllocateMegabytes(std::int64_t megabytes) {
  if (TestHooks::RefuseBlock()) return nullptr;
  return static_cast<std::uint8_t*>(SorterPlatform::AllocateBacked(static_cast<std::uint64_t>(megabytes) << 20));
}

// Obtains the block: the size asked for, or else a share of the largest block the machine
// can back, which leaves the rest to the page cache and other programs. Memory that others
// take meanwhile can make even that refused: then it tries smaller blocks, down to the
// smallest accepted. nullptr when none can be had.
std::uint8_t* AllocateBlock(std::int64_t requestedBytes, std::uint64_t& blockBytes) {
  std::int64_t requestedMegabytes = requestedBytes >> 20;
  std::printf("Allocating %" PRId64 "MB block ... ", requestedMegabytes);
  std::uint8_t* block = AllocateMegabytes(requestedMegabytes);
  if (block != nullptr) {
    std::printf("OK!\n");
    blockBytes = static_cast<std::uint64_t>(requestedBytes);
    return block;
  }
  std::int64_t megabytes = LargestBlockToBeHad(requestedMegabytes) * Tuning::MergeBlockShareOfLargest / 100;
  if (megabytes < Tuning::MergeMinBlockMegabytes) megabytes = Tuning::MergeMinBlockMegabytes;
  // Invariant: every block larger than megabytes was refused, or is more than the share.
  for (;;) {
    block = AllocateMegabytes(megabytes);
    if (block != nullptr || megabytes == Tuning::MergeMinBlockMegabytes) break;
    megabytes = std::max<std::int64_t>(Tuning::MergeMinBlockMegabytes, megabytes * Tuning::MergeBlockRetryShare / 100);
  }
  if (block == nullptr) {
    std::printf("UNSUCCESSFUL!\n");
    return nullptr;
  }
  std::printf("UNSUCCESSFUL! Using %" PRId64 "MB, the largest block to be had.\n", megabytes);
  blockBytes = static_cast<std::uint64_t>(megabytes) << 20;
  return block;
}

}  // namespace

int CheckMergeBlock(const SorterRun& run) {
  if (run.PhysicalBlockBytes >= (static_cast<std::int64_t>(Tuning::MergeMinBlockMegabytes) << 20)) return 0;
  std::printf("Velmar_Keltrum: %s needs a PhysicalBlockInMB of at least %d; %d is too small.\n",
              run.Sorting == SortMode::Unique ? "/unique" : "/merge", Tuning::MergeMinBlockMegabytes,
              static_cast<int>(run.PhysicalBlockBytes >> 20));
  return ExitFailure;
}

MergeLayout CutBlock(std::uint8_t* block, std::uint64_t blockBytes) {
  MergeLayout layout;
  layout.Block = block;
  layout.BlockBytes = blockBytes;
  std::uint64_t share = blockBytes / Tuning::MergeIoShare;
  layout.IoBytes =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(share, Tuning::MergeIoMinBytes, Tuning::MergeIoMaxBytes));
  layout.WriteBuffers =
      static_cast<unsigned>(std::clamp<std::uint64_t>(share / layout.IoBytes, 1, Tuning::MergeMaxWriteBuffers));
  std::uint64_t buffers = static_cast<std::uint64_t>(layout.WriteBuffers) * layout.IoBytes;
  layout.Area = block + buffers;
  layout.AreaBytes = blockBytes > buffers ? blockBytes - buffers : 0;
  layout.SlotBytes = layout.AreaBytes / 3 / 64 * 64;
  return layout;
}

int TakeMergeBlock(const SorterRun& run, MergeState& merge) {
  std::uint64_t blockBytes = 0;
  merge.Block = AllocateBlock(run.PhysicalBlockBytes, blockBytes);
  if (merge.Block == nullptr) {
    PrintAllocationDenied();
    return ExitFailure;
  }
  merge.Layout = CutBlock(merge.Block, blockBytes);
  std::printf("Threads: %u\n", merge.Pool.Count);
  return 0;
}
