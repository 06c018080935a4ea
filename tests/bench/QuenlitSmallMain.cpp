// The benchmark with a record count of the test's choosing, for end-to-end tests on small
// files: quenlit_small COUNT FILE runs exactly what Quenlit FILE runs, on COUNT records.
#include <cstdlib>

#include "Quenlit.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::int32_t count = static_cast<std::int32_t>(std::strtol(argv[1], nullptr, 10));
  argv[1] = argv[0];  // the rest reads as Quenlit's own command line
  return QuenlitMain(argc - 1, argv + 1, count);
}
