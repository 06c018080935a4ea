// Test helper: drives the sorter's Windows platform layer directly, for what no small
// end-to-end run can show: positions and sizes beyond 4 GiB (on a sparse file), reads that
// end at the end of the file, allocations the machine cannot back, and the clock.
//   sorter_platform_probe FILE OFFSET:COUNT...
// prints, one per line:
//   size N          InputSizeOf of FILE opened with OpenInput
//   stream N        StreamSizeOf of FILE opened with fopen "rb"
//   read O C [B]    ReadAt(O, C) for each pair: the bytes read, in brackets, each byte
//                   outside printable ASCII as \xHH
//   huge 0|1        whether AllocateBacked granted an allocation no machine can back
//   zero 0|1        whether AllocateBacked granted zero bytes
//   clock A B       ClockMs right at the start of main and after a 300 ms sleep
// and exits 1 when FILE cannot be opened.
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SorterPlatform.h"

// Constants of the probe.
constexpr std::uint64_t UnbackableBytes = 1ULL << 62;  // far beyond any commit limit and address space
constexpr DWORD SleepMs = 300;                          // elapsed time the clock must see

int main(int argc, char** argv) {
  std::int32_t startClock = SorterPlatform::ClockMs();
  if (argc < 2) return 2;
  SorterPlatform::InputHandle input;
  if (!SorterPlatform::OpenInput(argv[1], input)) return 1;
  std::printf("size %" PRIu64 "\n", SorterPlatform::InputSizeOf(input));
  std::FILE* stream = std::fopen(argv[1], "rb");
  std::printf("stream %" PRIu64 "\n", stream != nullptr ? SorterPlatform::StreamSizeOf(stream) : 0);
  if (stream != nullptr) std::fclose(stream);
  for (int i = 2; i < argc; ++i) {
    std::uint64_t offset = std::strtoull(argv[i], nullptr, 10);
    const char* colon = std::strchr(argv[i], ':');
    std::size_t count = colon != nullptr ? std::strtoull(colon + 1, nullptr, 10) : 0;
    std::string bytes(count, '\0');
    bytes.resize(SorterPlatform::ReadAt(input, offset, bytes.data(), count));
    std::printf("read %" PRIu64 " %zu [", offset, count);
    for (unsigned char value : bytes) {
      if (value >= ' ' && value <= '~') std::putchar(value);
      else std::printf("\\x%02X", value);
    }
    std::printf("]\n");
  }
  void* huge = SorterPlatform::AllocateBacked(UnbackableBytes);
  std::printf("huge %d\n", huge != nullptr ? 1 : 0);
  void* zero = SorterPlatform::AllocateBacked(0);
  std::printf("zero %d\n", zero != nullptr ? 1 : 0);
  std::free(huge);
  std::free(zero);
  Sleep(SleepMs);
  std::printf("clock %d %d\n", static_cast<int>(startClock), static_cast<int>(SorterPlatform::ClockMs()));
  SorterPlatform::CloseInput(input);
  return 0;
}
