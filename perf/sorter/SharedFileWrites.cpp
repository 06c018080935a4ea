// How fast threads write their own slices of one span of bytes, the way the merge mode
// writes a run or its output: each of THREADS threads writes its slice of MEGABYTES in 1 MB
// positioned writes, timed from the files' creation to the last write (no flush).
//   one        every thread writes into one file
//   one-asked  the same, each write's range asked for first (posix_fadvise WILLNEED), as
//              the sorter's positioned writes do
//   striped    16 files, the span dealt out among them in 1 MB stripes, writes asked for
//              first: the runs file's layout
// Prints "MODE THREADS seconds"; the files are removed again.
//
// Usage: SharedFileWrites MODE THREADS MEGABYTES FOLDER
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t Piece = 1 << 20;
constexpr unsigned StripedFiles = 16;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: SharedFileWrites one|one-asked|striped THREADS MEGABYTES FOLDER\n");
    return 2;
  }
  const std::string mode = argv[1];
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[2]));
  const std::uint64_t total = std::strtoull(argv[3], nullptr, 10) << 20;
  if ((mode != "one" && mode != "one-asked" && mode != "striped") || threads < 1 || total == 0) {
    std::fprintf(stderr, "SharedFileWrites: bad arguments\n");
    return 2;
  }
  const bool striped = mode == "striped";
  const bool ask = mode != "one";
  const unsigned files = striped ? StripedFiles : 1;
  std::vector<std::string> names;
  std::vector<int> fds;
  const auto start = std::chrono::steady_clock::now();
  for (unsigned f = 0; f < files; ++f) {
    names.push_back(std::string(argv[4]) + "/shared-writes-" + std::to_string(f) + ".bin");
    fds.push_back(open(names.back().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fds.back() < 0) {
      std::perror(names.back().c_str());
      return 1;
    }
  }
  const std::uint64_t slice = total / threads / Piece * Piece;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::vector<char> buffer(Piece, static_cast<char>('a' + t % 26));
      for (std::uint64_t at = t * slice; at < (t + 1) * slice; at += Piece) {
        // A slice starts on a piece's boundary, so each write lies in one stripe.
        const std::uint64_t stripe = at / Piece;
        const int fd = fds[stripe % files];
        const off_t offset = static_cast<off_t>(striped ? stripe / files * Piece : at);
        if (ask) posix_fadvise(fd, offset, static_cast<off_t>(Piece), POSIX_FADV_WILLNEED);
        if (pwrite(fd, buffer.data(), Piece, offset) != static_cast<ssize_t>(Piece)) std::abort();
      }
    });
  for (std::thread& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (unsigned f = 0; f < files; ++f) {
    close(fds[f]);
    unlink(names[f].c_str());
  }
  std::printf("%s %u %.3f\n", mode.c_str(), threads, seconds);
  return 0;
}
