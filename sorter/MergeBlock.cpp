// The merge mode's block: the smallest accepted, how much of it the machine gives, and how
// it is cut for the chunks.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "MergeMode.h"
#include "Tuning.h"

namespace {

// Obtains the block: the size asked for, or else the largest whole number of megabytes
// down to the smallest accepted that the machine can back. nullptr when none can be had.
std::uint8_t* AllocateBlock(std::int64_t requestedBytes, std::uint64_t& blockBytes) {
  std::int64_t requestedMegabytes = requestedBytes >> 20;
  std::printf("Allocating %" PRId64 "MB block ... ", requestedMegabytes);
  void* block = SorterPlatform::AllocateBacked(static_cast<std::uint64_t>(requestedBytes));
  if (block != nullptr) {
    std::printf("OK!\n");
    blockBytes = static_cast<std::uint64_t>(requestedBytes);
    return static_cast<std::uint8_t*>(block);
  }
  // Invariant: lo megabytes can be had (when found) and hi + 1 cannot.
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
  // What is left beyond the block serves the rest of the run's small allocations.
  std::int64_t headroom = Tuning::MergeBlockHeadroomBytes >> 20;
  if (lo - headroom >= Tuning::MergeMinBlockMegabytes) lo -= headroom;
  if (lo != 0) block = SorterPlatform::AllocateBacked(static_cast<std::uint64_t>(lo) << 20);
  if (block == nullptr) {
    std::printf("UNSUCCESSFUL!\n");
    return nullptr;
  }
  std::printf("UNSUCCESSFUL! Using %" PRId64 "MB, the largest block to be had.\n", lo);
  blockBytes = static_cast<std::uint64_t>(lo) << 20;
  return static_cast<std::uint8_t*>(block);
}

}  // namespace

int CheckMergeBlock(const SorterRun& run) {
  if (run.PhysicalBlockBytes >= (static_cast<std::int64_t>(Tuning::MergeMinBlockMegabytes) << 20)) return 0;
  std::printf("Velmar_Keltrum: /merge needs a PhysicalBlockInMB of at least %d; %d is too small.\n",
              Tuning::MergeMinBlockMegabytes, static_cast<int>(run.PhysicalBlockBytes >> 20));
  return ExitFailure;
}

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

int TakeMergeBlock(const SorterRun& run, MergeState& merge) {
  std::uint64_t blockBytes = 0;
  merge.Block = AllocateBlock(run.PhysicalBlockBytes, blockBytes);
  if (merge.Block == nullptr) {
    PrintAllocationDenied();
    return ExitFailure;
  }
  merge.Layout = CutBlock(merge.Block, blockBytes);
  std::printf("Threads: %u\n", merge.Workers.Count);
  return 0;
}
