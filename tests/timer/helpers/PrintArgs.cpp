// Test helper: prints each of its arguments on a line of its own, in brackets, so that
// blanks, quotes and empty arguments can be seen exactly as they arrived.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  return 0;
}
