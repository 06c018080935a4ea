// Test helper: drives the sorter's Windows platform layer, and the platform core's clock and
// locked output under it, directly, for what no small end-to-end run can show: positions and
// sizes beyond 4 GiB (on a sparse file), reads that end at the end of the file, allocations
// the machine cannot back, and the clock.
//   sorter_platform_probe FILE OFFSET:COUNT...
// prints, one per line:
//   size N          InputSizeOf of FILE opened with OpenInput
//   read O C [B]    ReadAt(O, C) for each pair: the bytes read, in brackets, each byte
//                   outside printable ASCII as \xHH
//   huge 0|1        whether AllocateBacked granted an allocation no machine can back
//   zero 0|1        whether AllocateBacked granted zero bytes
//   clock A B       SuitePlatform::ClockMs right at the start of main and after a 300 ms sleep
// and exits 1 when FILE cannot be opened.
//   SorterPlatformProbe /files FILE
// drives the input's checks and the locked output in the current folder, and prints:
//   regular 0|1 0|1   IsRegularFile of FILE and of the NUL device
//   stamp 0|1 0|1     StampsDiffer with nothing written, and after FILE's first byte is
//                     written again (the same byte) through another handle
//   open NAME         SuitePlatform::OpenOutput of "Keltrum.txt" (the OutputOpening's name)
//   second NAME       OpenOutput of it again while the first holds it
//   size N            OutputSizeOf the first after "first run\n" went through its stream
//   name NAME NAME    CheckOutputName before, and after the held file is moved to
//                     "held.txt" and "other.txt" to its name ("not-moved E" when a move
//                     fails with error E)
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SorterPlatform.h"

// Constants of the probe.
constexpr std::uint64_t UnbackableBytes = 1ULL << 62;  // far beyond any commit limit and address space
constexpr DWORD SleepMs = 300;                         // elapsed time the clock must see
constexpr const char* OutputName = "Keltrum.txt";

// The name of an OutputOpening, as the probe prints it.
const char* OpeningName(SuitePlatform::OutputOpening opening) {
  switch (opening) {
    case SuitePlatform::OutputOpening::Opened:
      return "Opened";
    case SuitePlatform::OutputOpening::NotCreatable:
      return "NotCreatable";
    case SuitePlatform::OutputOpening::IsFifo:
      return "IsFifo";
    case SuitePlatform::OutputOpening::InUse:
      return "InUse";
  }
  return "?";
}

// The name of an OutputNameCheck, as the probe prints it.
const char* NameCheckName(SorterPlatform::OutputNameCheck check) {
  switch (check) {
    case SorterPlatform::OutputNameCheck::SameFile:
      return "SameFile";
    case SorterPlatform::OutputNameCheck::NotOpenable:
      return "NotOpenable";
    case SorterPlatform::OutputNameCheck::Replaced:
      return "Replaced";
  }
  return "?";
}

// The /files mode: the input's regular-file test and change stamp, then the output's lock,
// size and identity, each printed as one line; 1 when path cannot be opened.
int ProbeFiles(const char* path) {
  using namespace SorterPlatform;
  InputHandle input, device;
  if (!OpenInput(path, input)) return 1;
  bool deviceOpened = OpenInput("NUL", device);
  std::printf("regular %d %d\n", IsRegularFile(input) ? 1 : 0, deviceOpened && IsRegularFile(device) ? 1 : 0);
  FileStamp opened = StampOf(input);
  int unchanged = StampsDiffer(opened, StampOf(input)) ? 1 : 0;
  std::FILE* writer = std::fopen(path, "r+b");
  if (writer != nullptr) {
    int first = std::fgetc(writer);
    std::fseek(writer, 0, SEEK_SET);
    std::fputc(first, writer);
    std::fclose(writer);
  }
  std::printf("stamp %d %d\n", unchanged, StampsDiffer(opened, StampOf(input)) ? 1 : 0);
  OutputHandle first, second;
  std::FILE* firstStream = nullptr;
  std::FILE* secondStream = nullptr;
  std::printf("open %s\n", OpeningName(SuitePlatform::OpenOutput(OutputName, first, firstStream)));
  if (firstStream != nullptr) {
    std::fputs("first run\n", firstStream);
    std::fflush(firstStream);
  }
  std::printf("second %s\n", OpeningName(SuitePlatform::OpenOutput(OutputName, second, secondStream)));
  if (secondStream != nullptr) std::fclose(secondStream);
  std::printf("size %" PRIu64 "\n", OutputSizeOf(first));
  const char* before = NameCheckName(CheckOutputName(first, OutputName));
  // The held file moves aside and another takes its name (wine refuses to replace a file
  // that is open, so the name is freed first).
  bool moved = MoveFileExA(OutputName, "held.txt", 0) != 0 && MoveFileExA("other.txt", OutputName, 0) != 0;
  std::string after =
      moved ? NameCheckName(CheckOutputName(first, OutputName)) : "not-moved " + std::to_string(GetLastError());
  std::printf("name %s %s\n", before, after.c_str());
  if (firstStream != nullptr) std::fclose(firstStream);
  if (deviceOpened) CloseHandle(reinterpret_cast<HANDLE>(device.Handle));
  CloseHandle(reinterpret_cast<HANDLE>(input.Handle));
  return 0;
}

int main(int argc, char** argv) {
  std::int32_t startClock = SuitePlatform::ClockMs();
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "/files") == 0) return argc == 3 ? ProbeFiles(argv[2]) : 2;
  SorterPlatform::InputHandle input;
  if (!SorterPlatform::OpenInput(argv[1], input)) return 1;
  std::printf("size %" PRIu64 "\n", SorterPlatform::InputSizeOf(input));
  for (int i = 2; i < argc; ++i) {
    std::uint64_t offset = std::strtoull(argv[i], nullptr, 10);
    const char* colon = std::strchr(argv[i], ':');
    std::size_t count = colon != nullptr ? std::strtoull(colon + 1, nullptr, 10) : 0;
    std::string bytes(count, '\0');
    bytes.resize(SorterPlatform::ReadAt(input, offset, bytes.data(), count));
    std::printf("read %" PRIu64 " %zu [", offset, count);
    for (unsigned char value : bytes) {
      if (value >= ' ' && value <= '~')
        std::putchar(value);
      else
        std::printf("\\x%02X", value);
    }
    std::printf("]\n");
  }
  void* huge = SorterPlatform::AllocateBacked(UnbackableBytes);
  std::printf("huge %d\n", huge != nullptr ? 1 : 0);
  void* zero = SorterPlatform::AllocateBacked(0);
  std::printf("zero %d\n", zero != nullptr ? 1 : 0);
  SorterPlatform::ReleaseBacked(huge);
  SorterPlatform::ReleaseBacked(zero);
  Sleep(SleepMs);
  std::printf("clock %d %d\n", static_cast<int>(startClock), static_cast<int>(SuitePlatform::ClockMs()));
  CloseHandle(reinterpret_cast<HANDLE>(input.Handle));
  return 0;
}
