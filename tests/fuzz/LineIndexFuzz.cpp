// Fuzz target: the line index over arbitrary bytes, against a plain scan of the same bytes.
// The first byte may ask for a filler of nearly one I/O block in front of the rest, so that
// the bytes under test straddle the edge between two block reads.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SorterInput.h"
#include "Tuning.h"

namespace {

struct ReferenceIndex {
  std::uint64_t LineCount = 0;
  std::uint64_t Longest = 0;          // bytes before the LF of the longest line
  std::vector<std::uint64_t> Starts;  // offset of each line's first byte
};

// A plain scan for each LF in turn (std::string::find, so the scan of a block-sized input
// does not dominate the run).
ReferenceIndex IndexOf(const std::string& bytes) {
  ReferenceIndex index;
  std::uint64_t start = 0;
  for (std::size_t lf = bytes.find('\n'); lf != std::string::npos; lf = bytes.find('\n', lf + 1)) {
    index.Starts.push_back(start);
    index.Longest = std::max<std::uint64_t>(index.Longest, lf - start);
    ++index.LineCount;
    start = lf + 1;
  }
  return index;
}

// Lines of 99 bytes and an LF, cut off at size bytes (so the filler ends inside a line).
std::string Filler(std::size_t size) {
  static const std::string block = [] {
    std::string lines;
    while (lines.size() < Tuning::IoBlockBytes) lines += std::string(99, 'f') + "\n";
    return lines;
  }();
  return block.substr(0, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzSupport::ScratchInput input;
  FuzzSupport::QuietStdout();
  FuzzSupport::ByteReader reader(data, size);
  std::uint8_t shape = reader.Byte();
  std::string bytes = reader.Rest();
  if (shape & 1) bytes = Filler(Tuning::IoBlockBytes - shape / 2) + bytes;

  input.Open(bytes);
  SorterRun run;
  run.InputSize = SorterPlatform::InputSizeOf(InputFile);
  FUZZ_CHECK(run.InputSize == bytes.size());
  LongestLine = 0;
  int code = BuildLineIndex(run);

  ReferenceIndex expected = IndexOf(bytes);
  FUZZ_CHECK(run.LineCount == expected.LineCount);
  int expectedCode = expected.LineCount == 0 ? 1 : expected.Longest > Tuning::MaxLongestLine ? 14 : 0;
  FUZZ_CHECK(code == expectedCode);
  if (expected.LineCount != 0) {
    FUZZ_CHECK(static_cast<std::uint64_t>(LongestLine) == std::min<std::uint64_t>(expected.Longest, INT32_MAX));
  }
  if (code == 0) {
    FUZZ_CHECK(run.PointersToLines != nullptr);
    for (std::uint64_t k = 1; k <= run.LineCount; ++k) FUZZ_CHECK(run.PointersToLines[k] == expected.Starts[k - 1]);
  } else {
    FUZZ_CHECK(run.PointersToLines == nullptr);
  }
  SorterPlatform::ReleaseBacked(run.PointersToLines);
  input.Close();
  return 0;
}
