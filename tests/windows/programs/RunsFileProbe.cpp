// Test helper: drives the merge mode's runs file on the Windows platform layer, for what no
// small end-to-end run can show: transfers at offsets beyond 4 GiB, and that the file is gone
// once closed and once its process is killed without closing it.
//   RunsFileProbe close   creates the runs file in the current folder, writes and reads back
//                         four bytes astride 4 GiB and four at 5 GiB, gives the first
//                         megabyte back, and closes it; prints "created 1", "read O [BYTES]"
//                         for each read back, "entries N" while open, "kept [BYTES]" (5 GiB,
//                         after the space was given back), "entries N" after the close
//   RunsFileProbe kill    creates it, writes at 5 GiB, prints "created 1" and "entries N",
//                         then ends the process with TerminateProcess, the file still open
// Exits 1 when a step fails, printing the system's reason.
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "SorterPlatform.h"

namespace {

constexpr std::uint64_t FourGiB = 1ULL << 32;
constexpr std::uint64_t FiveGiB = 5ULL << 30;
constexpr UINT KilledExitCode = 7;  // what TerminateProcess gives the killed probe

// The number of entries of the current folder whose names start as the runs file's do.
int RunsEntries() {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("Keltrum.txt.runs-*", &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do ++count;
  while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
}

// Writes text at offset and reads it back, printing what came back; false on a failure.
bool WriteAndReadBack(SorterPlatform::RunsHandle file, std::uint64_t offset, const char* text) {
  std::string reason;
  std::size_t count = std::strlen(text);
  if (!SorterPlatform::WriteRunsAt(file, offset, text, count, reason)) {
    std::printf("write failed: %s\n", reason.c_str());
    return false;
  }
  std::string back(count, '\0');
  if (!SorterPlatform::ReadRunsAt(file, offset, back.data(), count, reason)) {
    std::printf("read failed: %s\n", reason.c_str());
    return false;
  }
  std::printf("read %" PRIu64 " [%s]\n", offset, back.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const bool kill = std::strcmp(argv[1], "kill") == 0;
  SorterPlatform::RunsHandle file;
  std::string reason;
  if (!SorterPlatform::CreateRunsFile(".", true, file, reason)) {
    std::printf("create failed: %s\n", reason.c_str());
    return 1;
  }
  std::printf("created 1\n");
  if (!kill && !WriteAndReadBack(file, FourGiB - 2, "ABCD")) return 1;
  if (!WriteAndReadBack(file, FiveGiB, "last")) return 1;
  std::printf("entries %d\n", RunsEntries());
  std::fflush(stdout);
  if (kill) TerminateProcess(GetCurrentProcess(), KilledExitCode);
  SorterPlatform::ReleaseRunsSpace(file, 0, 1 << 20);
  // Giving back the space before 4 GiB keeps what lies beyond it.
  std::string back(4, '\0');
  if (!SorterPlatform::ReadRunsAt(file, FiveGiB, back.data(), 4, reason)) {
    std::printf("read failed: %s\n", reason.c_str());
    return 1;
  }
  std::printf("kept [%s]\n", back.c_str());
  SorterPlatform::CloseRunsFile(file);
  std::printf("entries %d\n", RunsEntries());
  return 0;
}
