// Usage phase: what `timer` prints when it is started without a program to run.
#include "Timer.h"

int PrintUsage(std::FILE* out) {
  std::fputs(
      "timer, process timer of the Keltrum suite, written by the Keltrum suite developers, "
      "licence: MIT.\n",
      out);
  std::fputs("Usage: timer program [parameter1] [parameter2] ...\n", out);
  return ExitUsageShown;
}
