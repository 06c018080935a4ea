// The checker's shared code: tuning constants, the records passed between its phases, and
// the phases themselves (command line, scan of a file, verdict).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "CheckerPlatform.h"

// Tuning constants of the checker.
constexpr std::size_t BlockBytes = std::size_t{1} << 21;  // bytes of a file that one worker reads and checks at a time
constexpr std::size_t LeadBytes = 4096;   // read before a block: its first byte's predecessor, at a page-aligned offset
constexpr std::size_t TailBytes = 16384;  // read after a block: where its last line and the next one usually end
constexpr std::size_t StreamBytes = 65536;  // piece of a line that runs past the tail, read from the file
constexpr unsigned MaxWorkers = 16;         // worker threads at most, whatever the affinity mask allows
constexpr unsigned BlocksPerWorker = 4;     // claimed blocks not yet tallied, per worker: the outcome ring's size
constexpr std::size_t ShownBytes = 64;      // bytes of a line a verdict shows before it cuts the line

static_assert(LeadBytes % CheckerPlatform::PageBytes == 0 && LeadBytes <= BlockBytes, "reads stay page-aligned");
static_assert(BlockBytes % CheckerPlatform::PageBytes == 0, "every block starts on a page");

// Exit codes.
constexpr int ExitVerdictFor = 0;      // SORTED is in order and holds INPUT's lines
constexpr int ExitVerdictAgainst = 1;  // out of order, or the files' lines differ
constexpr int ExitBadUse = 2;          // a wrong command line or a file that cannot be read

// What the command line asks for.
struct CheckOptions {
  const char* InputPath = nullptr;   // the file that was sorted
  const char* SortedPath = nullptr;  // the result to check
  bool Descend = false;              // /descend: each line at most the one before it
  bool Unique = false;               // /unique: no two equal neighbours; no multiset check
};

// How one file is checked: its lines' order (SORTED) or only their tally (INPUT).
struct ScanRules {
  bool CheckOrder = false;  // compare every line with the next one
  bool Descend = false;     // the order wanted is descending
  bool Strict = false;      // equal neighbours are out of order too
};

// The wrapping sum of the XXH3-128 hashes of a file's lines: equal for any order of one
// multiset of lines.
struct Fingerprint {
  std::uint64_t Low = 0;   // low 64 bits of the sum
  std::uint64_t High = 0;  // high 64 bits, with the carry out of Low
};

// The first bytes of a line, as a verdict shows it.
struct ShownLine {
  std::size_t Length = 0;  // bytes held in Bytes, the line's LF included when it fits
  bool Cut = false;        // the line goes on past Bytes
  char Bytes[ShownBytes] = {};
};

// The first pair of neighbours out of order.
struct Disorder {
  bool Found = false;
  bool Equal = false;            // the two lines are the same (out of a strict order)
  std::uint64_t LineNumber = 0;  // 1-based number of the later line of the pair
  ShownLine Before;              // line LineNumber - 1
  ShownLine After;               // line LineNumber
};

// What a scan learnt about one file.
struct FileTally {
  std::uint64_t Lines = 0;          // lines ending in an LF
  std::uint64_t LineBytes = 0;      // their bytes, LFs included
  std::uint64_t TrailingBytes = 0;  // bytes after the last LF, which are no line
  Fingerprint Sum;                  // of the lines alone
  Disorder FirstDisorder;           // only when the order is checked; the tally stops there
};

// A file opened for the check, with the size it had when opened.
struct CheckedFile {
  const char* Path = nullptr;
  CheckerPlatform::FileHandle Handle;
  std::uint64_t Size = 0;
};

// What one block of a file gave: the tally of the lines that start in it, and the first of
// them that is out of order with the line after it.
struct BlockOutcome {
  std::uint64_t Lines = 0;
  std::uint64_t LineBytes = 0;
  std::uint64_t TrailingBytes = 0;
  Fingerprint Sum;
  bool Disordered = false;
  bool Equal = false;               // the disordered pair is two equal lines
  std::uint64_t DisorderIndex = 0;  // 0-based index, among the block's lines, of the pair's first line
  std::uint64_t BeforeOffset = 0;   // file offsets of the pair's two lines
  std::uint64_t AfterOffset = 0;
};

// The checker's entry: runs the phases in order and returns the process exit code.
int RunChecker(int argc, char** argv);

// Reads the command line into options; false when it is wrong.
bool ReadCommandLine(int argc, char** argv, CheckOptions& options);

// Prints the banner and the usage line; returns ExitBadUse.
int PrintUsage(std::FILE* out);

// Opens path for the check: a regular file, never waited on; false after printing why not.
bool OpenCheckedFile(const char* path, CheckedFile& file);

// The number of workers a scan runs on: the processors of the affinity mask, at most MaxWorkers.
unsigned WorkerCount();

// Scans the whole file on workers threads and fills tally; false after printing the
// failure of a read. With rules.CheckOrder the scan ends at the first disorder.
bool ScanFile(const CheckedFile& file, const ScanRules& rules, unsigned workers, FileTally& tally);

// Checks block number block of file (BlockBytes each, the last one shorter): reads it with
// the lead and tail around it into buffer (LeadBytes + BlockBytes + TailBytes, page-aligned),
// hashes and counts the lines that start in it and, under rules.CheckOrder, compares each
// with the line after it. False with the system's reason when a read fails.
bool CheckBlock(const CheckedFile& file, const ScanRules& rules, std::uint64_t block, char* buffer,
                BlockOutcome& outcome, std::string& reason);

// Compares the lines that start at offsets first and second of file as raw unsigned bytes,
// LF included, reading them piece by piece: -1, 0 or 1 in comparison, or false in isLine
// when second has no LF before the end of the file. False with the reason when a read fails.
bool CompareLinesInFile(const CheckedFile& file, std::uint64_t first, std::uint64_t second, int& comparison,
                        bool& isLine, std::string& reason);

// The first bytes of the line at offset of file, up to ShownBytes, into shown.
bool ShowLineAt(const CheckedFile& file, std::uint64_t offset, ShownLine& shown, std::string& reason);

// True when a line that compares to its successor as comparison is out of order under rules.
inline bool OutOfOrder(int comparison, const ScanRules& rules) {
  if (comparison == 0) return rules.Strict;
  return rules.Descend ? comparison < 0 : comparison > 0;
}

// Adds one line's hash to sum, wrapping at 2^128.
inline void AddToFingerprint(Fingerprint& sum, std::uint64_t low, std::uint64_t high) {
  sum.Low += low;
  sum.High += high + (sum.Low < low ? 1 : 0);
}

// Adds the fingerprint part to sum, wrapping at 2^128.
inline void AddToFingerprint(Fingerprint& sum, const Fingerprint& part) { AddToFingerprint(sum, part.Low, part.High); }

// value in decimal with a comma between groups of three digits: 1,234,567.
std::string GroupDigits(std::uint64_t value);

// shown as a verdict prints it: in double quotes, printable ASCII as it is, a backslash,
// a quote, LF, CR and TAB as \\, \", \n, \r, \t, every other byte as \xHH; a cut line ends
// in "... (cut)".
std::string EscapeLine(const ShownLine& shown);

// Prints the failure to read path with the system's reason; returns ExitBadUse.
int PrintReadFailure(const char* path, const std::string& reason);

// Prints the verdict on the two tallies and returns its exit code.
int PrintVerdict(const CheckOptions& options, const FileTally& input, const FileTally& sorted);
