// Test helper: allocates the given number of megabytes, writes to every page so that all
// of it becomes resident, frees it and exits 0; its peaks stay behind in the accounting.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::size_t bytes = std::strtoull(argv[1], nullptr, 10) << 20;
  volatile char* block = static_cast<volatile char*>(std::malloc(bytes));
  if (block == nullptr) return 1;
  for (std::size_t at = 0; at < bytes; at += 4096) block[at] = 1;  // one write per page
  unsigned sum = 0;
  for (std::size_t at = 0; at < bytes; at += 4096) sum += static_cast<unsigned>(block[at]);
  std::free(const_cast<char*>(block));
  return sum == bytes / 4096 ? 0 : 1;
}
