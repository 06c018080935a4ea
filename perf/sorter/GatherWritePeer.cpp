// The peer of the sorter's dump: a plain gather-and-write of the lines of a file in a random
// order, timed alone. The file is read into a page-aligned block, its lines are indexed
// with their lengths and shuffled (seeded), all untimed; the timed part copies each line
// into a 0x60000-byte buffer with memcpy and writes the buffer whenever the next line would
// fill it, as the dump does, then closes the output.
//
// Usage: GatherWritePeer INPUT OUTPUT
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A block of bytes rounded up to whole pages, aligned to a page.
std::uint8_t* AllocatePages(std::size_t bytes) {
  return static_cast<std::uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: GatherWritePeer INPUT OUTPUT\n");
    return 2;
  }
  std::FILE* input = std::fopen(argv[1], "rb");
  if (input == nullptr) return 1;
  std::fseek(input, 0, SEEK_END);
  std::size_t size = static_cast<std::size_t>(std::ftell(input));
  std::fseek(input, 0, SEEK_SET);
  std::uint8_t* image = AllocatePages(size + 1);
  if (image == nullptr) return 1;
  std::size_t got = std::fread(image, 1, size, input);
  std::fclose(input);

  struct Line {
    std::uint64_t Offset;
    std::uint64_t Length;  // with the LF
  };
  std::vector<Line> lines;
  for (std::size_t at = 0; at < got;) {
    const void* lf = std::memchr(image + at, '\n', got - at);
    if (lf == nullptr) break;
    std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - image) + 1;
    lines.push_back({at, end - at});
    at = end;
  }
  std::shuffle(lines.begin(), lines.end(), std::mt19937_64(2026));

  constexpr std::size_t BlockBytes = 0x60000;
  std::uint8_t* buffer = AllocatePages(BlockBytes);
  if (buffer == nullptr) return 1;
  auto start = std::chrono::steady_clock::now();
  std::FILE* output = std::fopen(argv[2], "wb");
  if (output == nullptr) return 1;
  std::size_t fill = 0;
  for (const Line& line : lines) {
    if (fill + line.Length >= BlockBytes) {
      std::fwrite(buffer, 1, fill, output);
      fill = 0;
    }
    if (line.Length >= BlockBytes) {  // a line longer than the buffer goes out directly
      std::fwrite(image + line.Offset, 1, line.Length, output);
      continue;
    }
    std::memcpy(buffer + fill, image + line.Offset, line.Length);
    fill += line.Length;
  }
  std::fwrite(buffer, 1, fill, output);
  if (std::fclose(output) != 0) return 1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("gather-and-write of %zu lines: %lld ms\n", lines.size(), static_cast<long long>(ms));
  std::free(buffer);
  std::free(image);
  return 0;
}
