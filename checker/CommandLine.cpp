// Command-line phase: the two file names, the direction and the optional /unique, and the
// usage text for a command line that is wrong.
#include <cstring>

#include "Checker.h"

bool ReadCommandLine(int argc, char** argv, CheckOptions& options) {
  if (argc != 4 && argc != 5) return false;
  options.InputPath = argv[1];
  options.SortedPath = argv[2];
  if (std::strcmp(argv[3], "/ascend") == 0) {
    options.Descend = false;
  } else if (std::strcmp(argv[3], "/descend") == 0) {
    options.Descend = true;
  } else {
    return false;
  }
  options.Unique = argc == 5;
  return argc == 4 || std::strcmp(argv[4], "/unique") == 0;
}

int PrintUsage(std::FILE* out) {
  std::fputs(
      "KeltrumCheck, checker of sorted results of the Keltrum suite, written by the Keltrum suite developers, "
      "licence: MIT.\n",
      out);
  std::fputs("Usage: KeltrumCheck INPUT SORTED {/ascend|/descend} [/unique]\n", out);
  std::fputs(
      "Checks that SORTED holds the lines of INPUT in the order asked for (with /unique: in strict order, each line "
      "once).\nExit code 0: it does; 1: it does not; 2: a wrong command line or a file that cannot be read.\n",
      out);
  return ExitBadUse;
}
