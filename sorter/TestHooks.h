// The sorter's test hooks, all in this one place: the few points where a test build steps
// into a run, to make a fault or a race happen at a chosen moment. The program is built
// without them (SORTER_TEST_HOOKS is 0): every hook is then an empty inline function that
// the compiler removes, and the program carries no test code. The test build of the same
// sources (the library sorter_core_hooked) turns them on; a test sets TestHooks::Settings.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef SORTER_TEST_HOOKS
#define SORTER_TEST_HOOKS 0
#endif

namespace TestHooks {

#if SORTER_TEST_HOOKS

// What a test has asked for; the defaults are a plain run.
struct HookSettings {
  // Sees every read of the input right after it (its offset, the bytes brought in and their
  // count) and may change them or the file before the caller looks.
  void (*AfterInputRead)(std::uint64_t offset, void* buffer, std::size_t& got) = nullptr;
  // Above 0: the start of sorting thread RefuseThreadsFrom and of every later one fails, as
  // a refusal of the system would (the driver's own thread is 0).
  unsigned RefuseThreadsFrom = 0;
  // The runs file gets a name, removed at once, even where it could have none.
  bool NamedRunsFile = false;
  // The merge mode's first RefuseBlocks allocations of its block are refused, as when other
  // programs take the memory between the probe and the allocation.
  unsigned RefuseBlocks = 0;
  // Counts the inputs opened by OpenTestInput (and ForgetHeldLines): lines held from an
  // earlier input are stale.
  unsigned InputGeneration = 0;
};
extern HookSettings Settings;

inline void AfterInputRead(std::uint64_t offset, void* buffer, std::size_t& got) {
  if (Settings.AfterInputRead != nullptr) Settings.AfterInputRead(offset, buffer, got);
}
inline bool RefuseThread(unsigned index) {
  return Settings.RefuseThreadsFrom != 0 && index >= Settings.RefuseThreadsFrom;
}
inline bool NamedRunsFile() { return Settings.NamedRunsFile; }
inline bool RefuseBlock() {
  if (Settings.RefuseBlocks == 0) return false;
  --Settings.RefuseBlocks;
  return true;
}
inline unsigned InputGeneration() { return Settings.InputGeneration; }

// Makes every line held from the input stale, after a test has changed the file in place.
inline void ForgetHeldLines() { ++Settings.InputGeneration; }

// Makes path the process-wide input (closing the one before) for an in-process test; false
// when it cannot be opened.
bool OpenTestInput(const char* path);

// Closes the process-wide input again.
void CloseTestInput();

#else

inline void AfterInputRead(std::uint64_t, void*, std::size_t&) {}
inline bool RefuseThread(unsigned) { return false; }
inline bool NamedRunsFile() { return false; }
inline bool RefuseBlock() { return false; }
inline unsigned InputGeneration() { return 0; }

#endif

}  // namespace TestHooks
