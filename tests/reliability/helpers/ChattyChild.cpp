// Test child: writes much output, for the timer's tests.
//   ChattyChild OUT ERR [open]
// writes OUT bytes to standard output and ERR bytes to standard error, each as numbered
// 10-byte lines ("000000000\n", "000000001\n", ...) cut at the byte count; with "open" the
// output stops short of its last LF so that it ends inside a line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Writes the first bytes of the numbered lines to fd, in large writes.
static bool WriteNumbered(int fd, unsigned long long bytes) {
  std::string chunk;
  unsigned long long line = 0;
  unsigned long long written = 0;
  while (written < bytes) {
    chunk.clear();
    while (chunk.size() < (1u << 16)) {
      char text[16];
      std::snprintf(text, sizeof text, "%09llu\n", line++);
      chunk += text;
    }
    std::size_t take = bytes - written < chunk.size() ? static_cast<std::size_t>(bytes - written) : chunk.size();
    for (std::size_t done = 0; done < take;) {
      ssize_t got = write(fd, chunk.data() + done, take - done);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    written += take;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  unsigned long long out = std::strtoull(argv[1], nullptr, 10);
  unsigned long long err = std::strtoull(argv[2], nullptr, 10);
  if (argc > 3 && std::strcmp(argv[3], "open") == 0 && out > 0) --out;
  return WriteNumbered(STDOUT_FILENO, out) && WriteNumbered(STDERR_FILENO, err) ? 0 : 1;
}
