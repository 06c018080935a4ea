// Line access: the choice of the access mode with its memory, and the file form of CompareLines.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LineCompare.h"
#include "Sorter.h"
#include "TestHooks.h"

SorterPlatform::InputHandle InputFile;
std::int32_t LongestLine = 0;
thread_local constinit std::uint64_t NumberOfComparisons = 0;

namespace {

// Scratch buffers of the file form; each remembers the offset of the line it holds, so a
// line compared twice in a row (the pivot, the line being inserted) is read only once.
struct ScratchLine {
  std::uint8_t Bytes[Tuning::LineBufferBytes + Tuning::WordPadding];
  std::uint64_t Offset = UINT64_MAX;
  unsigned Input = 0;  // TestHooks::InputGeneration() of the input it was read from
};
ScratchLine FirstScratch, SecondScratch;

// Brings the line at offset into scratch. When the read comes up short (end of file, or a
// file changed since it was indexed) an LF is put right after the bytes read, so the
// comparison never scans past them.
const std::uint8_t* LoadScratchLine(ScratchLine& scratch, std::uint64_t offset) {
  if (scratch.Offset != offset || scratch.Input != TestHooks::InputGeneration()) {
    std::size_t got = ReadLineAt(offset, scratch.Bytes);
    scratch.Bytes[got] = '\n';
    scratch.Offset = offset;
    scratch.Input = TestHooks::InputGeneration();
  }
  return scratch.Bytes;
}

// Obtains FileImage and fills it with the whole input; false when the memory is refused.
bool UploadFileImage(SorterRun& run) {
  void* image = SorterPlatform::AllocateBacked(run.InputSize + Tuning::WordPadding);
  if (image == nullptr) return false;
  run.FileImage = static_cast<std::uint8_t*>(image);
  std::printf("OK! Get on with fast internal accesses.\n");
  run.Mode = AllInternal;
  std::printf("Uploading ...\n");
  std::size_t got = ReadInput(0, run.FileImage, static_cast<std::size_t>(run.InputSize));
  // Whatever a short read left unfilled, and the padding, reads as LFs: every scan of the
  // image stops at the image's end at the latest.
  std::memset(run.FileImage + got, '\n', static_cast<std::size_t>(run.InputSize) - got + Tuning::WordPadding);
  return true;
}

// Obtains the Cache and PointersToCache; false (with nothing held) when either is refused.
bool AllocateCache(SorterRun& run) {
  std::printf("Allocating %dMB Cache ... ", static_cast<int>(run.PhysicalBlockBytes >> 20));
  PartitionCache& cache = run.Cache;
  // A negative size, taken as unsigned, can never be satisfied.
  void* block =
      run.PhysicalBlockBytes < 0
          ? nullptr
          : SorterPlatform::AllocateBacked(static_cast<std::uint64_t>(run.PhysicalBlockBytes) + Tuning::WordPadding);
  if (block == nullptr) {
    std::printf("UNSUCCESSFUL! Get on with slow external accesses.\n");
    return false;
  }
  std::printf("OK!\n");
  cache.Cache = static_cast<std::uint8_t*>(block);
  cache.CacheBytes = static_cast<std::uint64_t>(run.PhysicalBlockBytes);
  std::memset(cache.Cache + cache.CacheBytes, '\n', Tuning::WordPadding);
  cache.CacheCapacity = cache.CacheBytes / (static_cast<std::uint64_t>(LongestLine) + 1);
  std::printf("Allocating %dMB Pointers-to-Cache ... ", static_cast<int>((cache.CacheCapacity * 8) >> 20));
  cache.PointersToCache = static_cast<std::uint64_t*>(SorterPlatform::AllocateBacked(cache.CacheCapacity * 8));
  if (cache.PointersToCache == nullptr) {
    ReleaseCache(run);
    std::printf("UNSUCCESSFUL! Get on with slow external accesses.\n");
    return false;
  }
  std::printf("OK! Get on with internal/external accesses.\n");
  return true;
}

}  // namespace

std::size_t ReadInput(std::uint64_t offset, void* buffer, std::size_t count) {
  std::size_t got = SorterPlatform::ReadAt(InputFile, offset, buffer, count);
  TestHooks::AfterInputRead(offset, buffer, got);
  return got;
}

std::size_t ReadLineAt(std::uint64_t offset, std::uint8_t* buffer) {
  // LongestLine + 1 bytes always hold the whole line with its LF, but most lines are far
  // shorter than the longest: a first read takes a short head, and the rest is read only
  // when the head holds no LF.
  std::size_t want = static_cast<std::size_t>(LongestLine) + 1;
  std::size_t head = want < Tuning::FileReadHead ? want : Tuning::FileReadHead;
  std::size_t got = ReadInput(offset, buffer, head);
  if (got == head && head < want && std::memchr(buffer, '\n', head) == nullptr)
    got += ReadInput(offset + head, buffer + head, want - head);
  return got;
}

std::int32_t CompareFileLines(std::uint64_t first, std::uint64_t second) {
  const std::uint8_t* firstLine = LoadScratchLine(FirstScratch, first);
  const std::uint8_t* secondLine = LoadScratchLine(SecondScratch, second);
  return CompareLineBytes(firstLine, secondLine);
}

void ChooseAccessMode(SorterRun& run) {
  run.Mode = AllExternal;
  if (run.Sorting != SortMode::Fast) {
    std::printf("SLOW! Get on with slow external accesses.\n");
    return;
  }
  std::printf("sizeof(int), sizeof(void*): %d, %d\n", static_cast<int>(sizeof(int)), static_cast<int>(sizeof(void*)));
  std::printf("Trying to allocate memory for the file itself in MB: %" PRIu64 " ... ", run.InputSize >> 20);
  if (UploadFileImage(run)) return;
  std::printf("UNSUCCESSFUL! Get on without fast all-internal accesses.\n");
  if (AllocateCache(run)) run.Mode = InternalExternal;
}

void ReleaseCache(SorterRun& run) {
  SorterPlatform::ReleaseBacked(run.Cache.Cache);
  SorterPlatform::ReleaseBacked(run.Cache.PointersToCache);
  std::uint64_t loads = run.Cache.NumberOfCaches;
  run.Cache = PartitionCache{};
  run.Cache.NumberOfCaches = loads;
}

void ReadLinesFromFile(SorterRun& run) {
  if (run.Mode == InternalExternal) run.Mode = AllExternal;
}
