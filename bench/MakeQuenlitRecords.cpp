// MakeQuenlitRecords: writes a seeded record file for Quenlit.
//
//   MakeQuenlitRecords recordfile [recordcount [seed]]
//   MakeQuenlitRecords --help
//
// recordcount (default RecordCount) records of RecordLength bytes, back to back, each with
// an LF among its bytes: the key runs up to that first LF, the bytes after it are the tail.
// The same count and seed always give the same file; the first N records of a file are the
// same for every count of at least N. The records go to a new file beside recordfile that
// takes recordfile's name only once it is complete, so a run that fails or is stopped
// leaves no part of a file under that name. Exit code 0 once written or for --help, 1 on a
// bad command line (one usage line; any argument that starts with '-' but --help and -h) or
// when the file cannot be written (one line with the system's reason).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "BenchPlatform.h"
#include "BenchTuning.h"
#include "RecordGenerator.h"
#include "SuitePlatform.h"

namespace {

// Record counts above this do not fit Quenlit's 32-bit ordinals.
constexpr std::uint64_t MaxRecordCount = 2147483647;
constexpr std::uint64_t DefaultSeed = 1;
// Records generated and written at a time.
constexpr std::size_t RecordsPerBlock = 8192;
// Fresh names tried for the file being written before giving up.
constexpr int ScratchNameTries = 100;

constexpr int ExitWritten = 0;
constexpr int ExitFailed = 1;  // a bad command line or a file that cannot be written

// Reads text as a decimal number from 0 to limit, digits only; false for anything else
// (empty, a sign, blanks, other characters, or too large).
bool ParseDecimal(const char* text, std::uint64_t limit, std::uint64_t& value) {
  if (*text == '\0') return false;
  value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
    if (value > (limit - digit) / 10) return false;  // value * 10 + digit would exceed limit
    value = value * 10 + digit;
  }
  return true;
}

// Prints the one usage line and returns exitCode.
int Usage(int exitCode) {
  std::printf(
      "Usage: MakeQuenlitRecords recordfile [recordcount [seed]]  (recordcount 1 to %llu, default %d; seed default %llu)\n",
      static_cast<unsigned long long>(MaxRecordCount), RecordCount, static_cast<unsigned long long>(DefaultSeed));
  return exitCode;
}

// True when text is one of the words that ask for the usage line.
bool AsksForHelp(const char* text) { return std::strcmp(text, "--help") == 0 || std::strcmp(text, "-h") == 0; }

// True when an argument looks like an option, which the program has none of: a file named
// like one would more likely be a mistyped option than a wanted name.
bool LooksLikeOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') return true;
  }
  return false;
}

// Prints that target could not be written, with the system's reason; returns ExitFailed.
int WriteFailure(const char* target, int reason) {
  std::printf("MakeQuenlitRecords: cannot write %s: %s.\n", target, std::strerror(reason));
  return ExitFailed;
}

// Creates a new file with a fresh name beside target and opens it for writing; on success
// scratch holds its name. nullptr with errno the reason when none can be created.
std::FILE* CreateScratchFile(const std::string& target, std::string& scratch) {
  std::random_device entropy;
  for (int tries = 0; tries < ScratchNameTries; ++tries) {
    scratch = target + ".partial-" + std::to_string(entropy() % 1000000000u);
    std::FILE* stream = BenchPlatform::CreateNewFile(scratch.c_str());
    if (stream != nullptr || errno != EEXIST) return stream;
  }
  return nullptr;
}

// Writes count records of the generator seeded with seed to stream, in blocks, and closes
// it; 0 when all were written, else the system's reason of the first write that failed.
int WriteRecords(std::FILE* stream, std::uint64_t seed, std::uint64_t count) {
  RecordGen::Generator generator(seed);
  std::vector<unsigned char> block(RecordsPerBlock * RecordLength);
  int reason = 0;
  errno = 0;
  for (std::uint64_t done = 0; done < count && reason == 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(RecordsPerBlock, count - done));
    for (std::size_t i = 0; i < n; ++i) generator.Next(block.data() + i * RecordLength);
    if (std::fwrite(block.data(), RecordLength, n, stream) != n) reason = errno != 0 ? errno : EIO;
    done += n;
  }
  errno = 0;
  if (std::fclose(stream) != 0 && reason == 0) reason = errno != 0 ? errno : EIO;
  return reason;
}

// Writes the records to a scratch file beside target and gives it target's name once it is
// complete; 0, or the system's reason, with the scratch file removed again. A target that
// is a link to a file is followed, so the link stays and its file is replaced; a target that
// is a device (/dev/null, say) is written directly, since a rename would replace the node.
int WriteRecordFile(const char* target, std::uint64_t seed, std::uint64_t count) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(target, error);
  // Found now rather than by the final rename, after the whole file has been written.
  if (std::filesystem::is_directory(status)) return EISDIR;
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    std::FILE* device = std::fopen(target, "wb");
    if (device == nullptr) return errno != 0 ? errno : EIO;
    return WriteRecords(device, seed, count);
  }
  const std::string resolved =
      std::filesystem::exists(status) ? std::filesystem::canonical(target, error).string() : "";
  const std::string finalName = resolved.empty() ? std::string(target) : resolved;
  std::string scratch;
  std::FILE* stream = CreateScratchFile(finalName, scratch);
  if (stream == nullptr) return errno != 0 ? errno : EIO;
  BenchPlatform::RemoveOnInterrupt(scratch.c_str());
  int reason = WriteRecords(stream, seed, count);
  if (reason == 0) {
    std::filesystem::rename(scratch, finalName, error);
    std::error_condition condition = error.default_error_condition();
    if (error) reason = condition.category() == std::generic_category() ? condition.value() : EIO;
  }
  if (reason != 0) std::remove(scratch.c_str());
  return reason;
}

// The entry function: checks the command line, writes the file, reports it.
int MakeQuenlitRecordsMain(int argc, char** argv) {
  SuitePlatform::OpenClosedStandardStreams();  // descriptors 0 to 2
  SuitePlatform::ReportFailedWrites();         // a file size limit fails the write, not the process
  if (argc == 2 && AsksForHelp(argv[1])) return Usage(ExitWritten);
  if (argc < 2 || argc > 4 || argv[1][0] == '\0' || LooksLikeOption(argc, argv)) return Usage(ExitFailed);
  std::uint64_t count = RecordCount;
  std::uint64_t seed = DefaultSeed;
  if (argc > 2 && (!ParseDecimal(argv[2], MaxRecordCount, count) || count == 0)) return Usage(ExitFailed);
  if (argc > 3 && !ParseDecimal(argv[3], UINT64_MAX, seed)) return Usage(ExitFailed);

  if (int reason = WriteRecordFile(argv[1], seed, count)) return WriteFailure(argv[1], reason);
  std::printf("MakeQuenlitRecords: wrote %llu records of %d bytes (%llu bytes, seed %llu) to %s.\n",
              static_cast<unsigned long long>(count), static_cast<int>(RecordLength),
              static_cast<unsigned long long>(count * RecordLength), static_cast<unsigned long long>(seed), argv[1]);
  return ExitWritten;
}

}  // namespace

int main(int argc, char** argv) { return MakeQuenlitRecordsMain(argc, argv); }
