// Test fixture: a set of lines written to a file, opened as the sorter's input, with its
// pointers and its padded in-memory image, plus an independent reference order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Sorter.h"
#include "TestHooks.h"
#include "Tuning.h"

struct LineFixture {
  std::unique_ptr<TestSupport::ScratchDir> Folder;  // holds the file; none for in-memory sorts
  std::string Bytes;                                // the file's content
  std::vector<std::uint64_t> Offsets;               // start of each line (index 0 = line 1)
  std::vector<std::uint8_t> Image;                  // Bytes plus LF padding, as the sorter's FileImage

  // Writes lines (each without its LF; an LF is appended) and opens them as InputFile;
  // inMemoryOnly skips the file, for sorts of the image alone.
  explicit LineFixture(const std::vector<std::string>& lines, bool inMemoryOnly = false) {
    std::int32_t longest = 0;
    for (const std::string& line : lines) {
      Offsets.push_back(Bytes.size());
      Bytes += line;
      Bytes += '\n';
      longest = std::max<std::int32_t>(longest, static_cast<std::int32_t>(line.size()));
    }
    TestHooks::CloseTestInput();
    if (!inMemoryOnly) {
      Folder = std::make_unique<TestSupport::ScratchDir>();
      TestSupport::WriteFile(Path(), Bytes);
      TestHooks::OpenTestInput(Path().c_str());
    }
    TestHooks::ForgetHeldLines();
    LongestLine = longest;
    NumberOfComparisons = 0;
    Image.assign(Bytes.begin(), Bytes.end());
    Image.resize(Bytes.size() + Tuning::WordPadding, '\n');
  }
  ~LineFixture() { TestHooks::CloseTestInput(); }

  // Path of the input file.
  std::filesystem::path Path() const { return *Folder / "input.txt"; }

  // PointersToLines as the line index builds it: entry 0 free, entries 1..N in file order.
  std::vector<std::uint64_t> Pointers() const {
    std::vector<std::uint64_t> pointers{0};
    pointers.insert(pointers.end(), Offsets.begin(), Offsets.end());
    return pointers;
  }

  // The line (with its LF) that starts at offset.
  std::string LineAt(std::uint64_t offset) const { return Bytes.substr(offset, Bytes.find('\n', offset) - offset + 1); }

  // The lines in the order of pointers[1..].
  std::vector<std::string> LinesInOrder(const std::vector<std::uint64_t>& pointers) const {
    std::vector<std::string> lines;
    for (std::size_t k = 1; k < pointers.size(); ++k) lines.push_back(LineAt(pointers[k]));
    return lines;
  }

  // Reference: every line with its LF, sorted by unsigned bytes (std::string compares so).
  std::vector<std::string> ReferenceOrder() const {
    std::vector<std::string> lines;
    for (std::uint64_t offset : Offsets) lines.push_back(LineAt(offset));
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

// Seeded random lines drawn from a small alphabet that holds the bytes that order
// surprisingly (NUL, TAB, CR, bytes above 127), with many repeats.
inline std::vector<std::string> RandomLines(std::size_t count, unsigned seed, std::size_t maxLength = 12) {
  static const char Alphabet[] = {'a', 'b', 'c', '\t', '\r', '\0', '\x7f', '\x80', '\xff', ' '};
  std::mt19937 random(seed);
  std::vector<std::string> pool;
  for (std::size_t i = 0; i < count / 3 + 1; ++i) {
    std::string line(random() % (maxLength + 1), 'a');
    for (char& c : line) c = Alphabet[random() % sizeof Alphabet];
    pool.push_back(line);
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) lines.push_back(pool[random() % pool.size()]);
  return lines;
}
