// Verdict phase: the one verdict on the two files' tallies, with its numbers grouped and
// the lines of a disorder shown escaped and cut; and the message of a failed read.
#include "Checker.h"

namespace {

// "1 line", "2 lines", "1,234 bytes": a count with its noun.
std::string CountOf(std::uint64_t count, const char* noun) {
  return GroupDigits(count) + " " + noun + (count == 1 ? "" : "s");
}

// "ascending", "strictly descending", ...: the order asked for.
std::string OrderName(const CheckOptions& options) {
  return std::string(options.Unique ? "strictly " : "") + (options.Descend ? "descending" : "ascending");
}

// The first disorder: its line number and both lines.
int PrintDisorder(const CheckOptions& options, const Disorder& disorder) {
  std::printf("NOT SORTED: '%s' is out of %s order at line %s%s:\n", options.SortedPath, OrderName(options).c_str(),
              GroupDigits(disorder.LineNumber).c_str(), disorder.Equal ? ", the same line twice" : "");
  std::printf("  line %s: %s\n", GroupDigits(disorder.LineNumber - 1).c_str(), EscapeLine(disorder.Before).c_str());
  std::printf("  line %s: %s\n", GroupDigits(disorder.LineNumber).c_str(), EscapeLine(disorder.After).c_str());
  return ExitVerdictAgainst;
}

// How the two files' lines differ when every line is to be kept, or nothing (false).
bool PrintMultisetDifference(const CheckOptions& options, const FileTally& input, const FileTally& sorted) {
  const char* in = options.InputPath;
  const char* out = options.SortedPath;
  if (sorted.Lines != input.Lines) {
    std::printf("NOT THE SAME: '%s' has %s, '%s' has %s.\n", out, CountOf(sorted.Lines, "line").c_str(), in,
                CountOf(input.Lines, "line").c_str());
  } else if (sorted.LineBytes != input.LineBytes) {
    std::printf("NOT THE SAME: '%s' has %s of %s in all, '%s' %s.\n", out, CountOf(sorted.Lines, "line").c_str(),
                CountOf(sorted.LineBytes, "byte").c_str(), in, CountOf(input.LineBytes, "byte").c_str());
  } else if (sorted.Sum.Low != input.Sum.Low || sorted.Sum.High != input.Sum.High) {
    std::printf("NOT THE SAME: '%s' and '%s' both have %s of %s, but not the same lines.\n", out, in,
                CountOf(sorted.Lines, "line").c_str(), CountOf(sorted.LineBytes, "byte").c_str());
  } else {
    return false;
  }
  return true;
}

// What /unique rules out without a second sort: more lines or bytes than INPUT, no line
// from a file with lines, or as many lines but others; nothing (false) when none holds.
bool PrintUniqueDifference(const CheckOptions& options, const FileTally& input, const FileTally& sorted) {
  const char* in = options.InputPath;
  const char* out = options.SortedPath;
  bool sameSum = sorted.Sum.Low == input.Sum.Low && sorted.Sum.High == input.Sum.High;
  if (sorted.Lines > input.Lines || (sorted.Lines == 0 && input.Lines != 0)) {
    std::printf("NOT THE SAME: '%s' has %s, '%s' has %s, and /unique keeps one of each line.\n", out,
                CountOf(sorted.Lines, "line").c_str(), in, CountOf(input.Lines, "line").c_str());
  } else if (sorted.LineBytes > input.LineBytes) {
    std::printf("NOT THE SAME: the lines of '%s' have %s, more than the %s of '%s'.\n", out,
                CountOf(sorted.LineBytes, "byte").c_str(), GroupDigits(input.LineBytes).c_str(), in);
  } else if (sorted.Lines == input.Lines && (sorted.LineBytes != input.LineBytes || !sameSum)) {
    std::printf(
        "NOT THE SAME: '%s' has as many lines as '%s' (%s), so '%s' has no line twice and both must hold the same "
        "lines, but they do not.\n",
        out, in, GroupDigits(input.Lines).c_str(), in);
  } else {
    return false;
  }
  return true;
}

// The verdict for: what was proven, and under /unique what was not.
void PrintAgreement(const CheckOptions& options, const FileTally& input, const FileTally& sorted) {
  const char* in = options.InputPath;
  const char* out = options.SortedPath;
  std::string counts = CountOf(sorted.Lines, "line") + ", " + CountOf(sorted.LineBytes, "byte");
  if (!options.Unique || sorted.Lines == input.Lines) {
    std::printf("OK: '%s' is in %s order%s and holds the same lines as '%s': %s.\n", out, OrderName(options).c_str(),
                options.Unique ? " (no line twice)" : "", in, counts.c_str());
    return;
  }
  std::printf("OK: '%s' is in %s order (no line twice): %s, from %s, %s in '%s'.\n", out, OrderName(options).c_str(),
              counts.c_str(), CountOf(input.Lines, "line").c_str(), CountOf(input.LineBytes, "byte").c_str(), in);
  std::printf("Not checked (it needs a second sort): that every line of '%s' is in '%s' and no other line is.\n", in,
              out);
}

}  // namespace

std::string GroupDigits(std::uint64_t value) {
  char text[32];  // 20 digits and 6 commas at most, written from the end leftward
  char* at = text + sizeof text;
  *--at = '\0';
  for (int digits = 0;; ++digits) {
    if (digits != 0 && digits % 3 == 0) *--at = ',';
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
    if (value == 0) return at;
  }
}

std::string EscapeLine(const ShownLine& shown) {
  std::string text = "\"";
  for (std::size_t k = 0; k < shown.Length; ++k) {
    unsigned char byte = static_cast<unsigned char>(shown.Bytes[k]);
    if (byte == '\\' || byte == '"') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte == '\n' || byte == '\r' || byte == '\t') {
      text += byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text + (shown.Cut ? "\"... (cut)" : "\"");
}

int PrintReadFailure(const char* path, const std::string& reason) {
  std::printf("KeltrumCheck: Can't read file '%s': %s.\n", path, reason.c_str());
  return ExitBadUse;
}

int PrintVerdict(const CheckOptions& options, const FileTally& input, const FileTally& sorted) {
  if (sorted.FirstDisorder.Found) return PrintDisorder(options, sorted.FirstDisorder);
  int verdict = ExitVerdictAgainst;
  if (sorted.TrailingBytes != 0) {
    std::printf("NOT THE SAME: '%s' ends in %s after its last LF, which a sorted file of lines never has.\n",
                options.SortedPath, CountOf(sorted.TrailingBytes, "byte").c_str());
  } else if (!(options.Unique ? PrintUniqueDifference : PrintMultisetDifference)(options, input, sorted)) {
    PrintAgreement(options, input, sorted);
    verdict = ExitVerdictFor;
  }
  if (input.TrailingBytes != 0)
    std::printf("Note: '%s' ends in %s after its last LF: they are no line and take no part in the check.\n",
                options.InputPath, CountOf(input.TrailingBytes, "byte").c_str());
  return verdict;
}
