// Test driver: the sorter's own entry function with the merge mode's test knobs set.
// Usage: merge_knobs [fanin=N] [threads=N] [refuse=N] [named] [stop] -- wordlistfile /merge {/ascend|/descend} MB
//   fanin=N   merge at most N runs at a time
//   threads=N sort on N threads
//   refuse=N  the start of sorting thread N and of every later one fails (the driver is 0)
//   named     give the runs file a name (removed at once) even where it could have none
//   stop      stop the process (SIGSTOP) once the merge has been announced
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "MergeMode.h"

// Stops this process where the merge begins, for a test to look and then kill it.
static void StopHere() { raise(SIGSTOP); }

int main(int argc, char** argv) {
  MergeSettings settings;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    if (std::strncmp(argv[at], "fanin=", 6) == 0)
      settings.MaxFanIn = static_cast<std::uint32_t>(std::atoi(argv[at] + 6));
    else if (std::strncmp(argv[at], "threads=", 8) == 0)
      settings.Threads = static_cast<unsigned>(std::atoi(argv[at] + 8));
    else if (std::strncmp(argv[at], "refuse=", 7) == 0)
      settings.RefuseThreadsFrom = static_cast<unsigned>(std::atoi(argv[at] + 7));
    else if (std::strcmp(argv[at], "named") == 0)
      settings.AllowUnnamedRunsFile = false;
    else if (std::strcmp(argv[at], "stop") == 0)
      settings.MergeStarting = StopHere;
    else
      return 2;
  }
  if (at == argc) return 2;
  argv[at] = argv[0];  // the sorter sees its own name and the arguments after "--"
  return RunSorter(argc - at, argv + at, settings);
}
