// Test driver: the sorter's own entry function built with the test hooks, set from words in
// front of the sorter's arguments.
// Usage: hooked_sorter [refuse=N] [named] [refuse-block=N] -- wordlistfile MODE {/ascend|/descend} MB
//   refuse=N        the start of thread N and of every later one fails (the driver is 0)
//   named           give the runs file a name (removed at once) even where it could have none
//   refuse-block=N  refuse the merge mode's first N allocations of its block
#include <cstdlib>
#include <cstring>

#include "Sorter.h"
#include "TestHooks.h"

int main(int argc, char** argv) {
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    if (std::strncmp(argv[at], "refuse=", 7) == 0)
      TestHooks::Settings.RefuseThreadsFrom = static_cast<unsigned>(std::atoi(argv[at] + 7));
    else if (std::strcmp(argv[at], "named") == 0)
      TestHooks::Settings.NamedRunsFile = true;
    else if (std::strncmp(argv[at], "refuse-block=", 13) == 0)
      TestHooks::Settings.RefuseBlocks = static_cast<unsigned>(std::atoi(argv[at] + 13));
    else
      return 2;
  }
  if (at == argc) return 2;
  argv[at] = argv[0];  // the sorter sees its own name and the arguments after "--"
  return RunSorter(argc - at, argv + at);
}
