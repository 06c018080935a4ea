// Writes BYTES bytes of seeded random text lines to PATH, fast enough for inputs of gigabytes.
// Usage: make_large_text PATH BYTES [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::puts("usage: make_large_text PATH BYTES [SEED]");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  unsigned long long target = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 random(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4);
  std::string block;
  unsigned long long written = 0;
  while (written < target) {
    block.clear();
    while (block.size() < (1u << 20)) {
      std::uint64_t bits = random();
      std::size_t length = 1 + bits % 60;
      for (std::size_t i = 0; i < length; ++i) {
        if (i % 10 == 0) bits = random();
        block += static_cast<char>('a' + bits % 26);
        bits /= 26;
      }
      if (random() % 10 == 0) block += '\r';
      block += '\n';
    }
    std::fwrite(block.data(), 1, block.size(), out);
    written += block.size();
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
