// Test helper: drives the merge modes' pending output on the Windows platform layer in the
// current folder, for the wine tests to check the folder afterwards. Every line it prints
// says what a step found; "entries N" counts the names of pending outputs in the folder.
//   pending_output_probe publish  holds Keltrum.txt when there is one ("held Opened", else
//                                 "held none"), creates the pending output ("entries N"),
//                                 writes the blocks of the pattern below out of order from
//                                 two threads ("size N", "same 0|1": IsPendingOutput of
//                                 Keltrum.txt), publishes it as Keltrum.txt ("published 1",
//                                 "same 0|1", "entries N", "second NAME": another OpenLocked
//                                 of Keltrum.txt), then closes it ("third NAME": OpenLocked
//                                 again)
//   pending_output_probe reader   as publish, while another handle (a reader, sharing all)
//                                 holds Keltrum.txt open ("reader 1" in place of the held
//                                 line): "published 0 REASON" when the publish fails, then the
//                                 output is given up ("entries N")
//   pending_output_probe folder   as reader, with a folder named Keltrum.txt instead
//   pending_output_probe discard  creates and writes the output, then gives it up
//   pending_output_probe kill     holds Keltrum.txt, creates and writes the output, then ends
//                                 the process with TerminateProcess, the output still open
//   pending_output_probe missing  creates the output in a folder that does not exist
//                                 ("created 0 REASON")
// Block k of the pattern (4096 bytes, BlockCount of them): "block K " filled up with dots and
// ended with an LF. Exits 1 when an unexpected step fails, printing the system's reason.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "SorterPlatform.h"

namespace {

constexpr std::size_t BlockBytes = 4096;
constexpr std::size_t BlockCount = 256;
constexpr UINT KilledExitCode = 7;  // what TerminateProcess gives the killed probe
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

// The number of entries of the current folder whose names start as a pending output's do.
int PendingEntries() {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("Keltrum.txt.pending-*", &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do ++count;
  while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
}

// Block k of the pattern.
std::string Block(std::size_t k) {
  std::string block = "block " + std::to_string(k) + " ";
  block.resize(BlockBytes - 1, '.');
  return block + "\n";
}

// Writes the blocks first, first + 2, first + 4, ... from the last one down; false on a failure.
bool WriteEveryOtherBlock(const SorterPlatform::PendingOutput& output, std::size_t first, std::string& reason) {
  for (std::size_t j = BlockCount / 2; j > 0; --j) {
    std::size_t k = 2 * (j - 1) + first;
    std::string block = Block(k);
    if (!SorterPlatform::WritePendingAt(output, k * BlockBytes, block.data(), block.size(), reason)) return false;
  }
  return true;
}

// Creates the pending output and writes the pattern from two threads; false on a failure.
bool CreateAndWrite(SorterPlatform::PendingOutput& output) {
  std::string reason;
  if (!SorterPlatform::CreatePendingOutput(".", output, reason)) {
    std::printf("create failed: %s\n", reason.c_str());
    return false;
  }
  std::printf("entries %d\n", PendingEntries());
  std::string otherReason;
  bool otherWrote = false;
  std::thread other([&] { otherWrote = WriteEveryOtherBlock(output, 1, otherReason); });
  bool wrote = WriteEveryOtherBlock(output, 0, reason);
  other.join();
  if (!wrote || !otherWrote) {
    std::printf("write failed: %s\n", (wrote ? otherReason : reason).c_str());
    return false;
  }
  std::printf("size %llu\n", static_cast<unsigned long long>(SorterPlatform::PendingSizeOf(output)));
  return true;
}

// The steps publish, reader and folder; returns the probe's exit code.
int PublishSteps(const std::string& step) {
  SuitePlatform::LockedFile held;
  HANDLE reader = INVALID_HANDLE_VALUE;
  DWORD attributes = GetFileAttributesA(OutputName);
  if (step == "reader") {
    reader = CreateFileA(OutputName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::printf("reader %d\n", reader != INVALID_HANDLE_VALUE ? 1 : 0);
  } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    std::printf("held %s\n", OpeningName(SuitePlatform::OpenLocked(OutputName, held)));
  } else {
    std::printf("held none\n");
  }
  SorterPlatform::PendingOutput output;
  if (!CreateAndWrite(output)) return 1;
  std::printf("same %d\n", SorterPlatform::IsPendingOutput(output, OutputName) ? 1 : 0);
  std::string reason;
  bool published = SorterPlatform::PublishOutput(output, held, OutputName, reason);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  if (!published) {
    std::printf("published 0 %s\n", reason.c_str());
    SorterPlatform::DiscardPendingOutput(output);
    std::printf("entries %d\n", PendingEntries());
    return 0;
  }
  std::printf("published 1\n");
  std::printf("same %d\n", SorterPlatform::IsPendingOutput(output, OutputName) ? 1 : 0);
  std::printf("entries %d\n", PendingEntries());
  SuitePlatform::LockedFile second;
  std::printf("second %s\n", OpeningName(SuitePlatform::OpenLocked(OutputName, second)));
  SuitePlatform::CloseLocked(second);
  SorterPlatform::DiscardPendingOutput(output);
  std::printf("third %s\n", OpeningName(SuitePlatform::OpenLocked(OutputName, second)));
  SuitePlatform::CloseLocked(second);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string step = argv[1];
  if (step == "publish" || step == "reader" || step == "folder") return PublishSteps(step);
  if (step == "missing") {
    SorterPlatform::PendingOutput output;
    std::string reason;
    bool created = SorterPlatform::CreatePendingOutput("missing-folder", output, reason);
    std::printf("created %d %s\n", created ? 1 : 0, reason.c_str());
    return 0;
  }
  SuitePlatform::LockedFile held;
  if (step == "kill") std::printf("held %s\n", OpeningName(SuitePlatform::OpenLocked(OutputName, held)));
  SorterPlatform::PendingOutput output;
  if (!CreateAndWrite(output)) return 1;
  std::fflush(stdout);
  if (step == "kill") TerminateProcess(GetCurrentProcess(), KilledExitCode);
  SorterPlatform::DiscardPendingOutput(output);
  std::printf("entries %d\n", PendingEntries());
  return 0;
}
