// Reading the timer's closing report back out of its output, for the end-to-end tests of
// the timer (natively, under wine, and against faults).
#pragma once

#include <optional>
#include <regex>
#include <string>

namespace TestSupport {

struct TimerReport {
  std::string Before;  // everything printed before the report
  double KernelSeconds = 0;
  double UserSeconds = 0;
  double ProcessSeconds = 0;
  double GlobalSeconds = 0;
  bool HasMemory = false;  // both memory columns were printed
  long VirtualMegabytes = -1;
  long PhysicalMegabytes = -1;
};

// The report at the very end of output, or nothing when it is missing or malformed.
// Memory columns must come both or not at all.
inline std::optional<TimerReport> ParseTimerReport(const std::string& output) {
  static const std::regex report(
      "\n\nKernel  Time = *([0-9]+\\.[0-9]{3}) = *[0-9]+%"
      "\nUser    Time = *([0-9]+\\.[0-9]{3}) = *[0-9]+%"
      "\nProcess Time = *([0-9]+\\.[0-9]{3}) = *[0-9]+%(    Virtual  Memory = *([0-9]+) MB)?"
      "\nGlobal  Time = *([0-9]+\\.[0-9]{3}) = *(100|0)%(    Physical Memory = *([0-9]+) MB)?"
      "\n$");
  std::smatch match;
  if (!std::regex_search(output, match, report)) return std::nullopt;
  if (match[4].matched != match[8].matched) return std::nullopt;
  TimerReport parsed;
  parsed.Before = match.prefix().str();
  parsed.KernelSeconds = std::stod(match[1].str());
  parsed.UserSeconds = std::stod(match[2].str());
  parsed.ProcessSeconds = std::stod(match[3].str());
  parsed.GlobalSeconds = std::stod(match[6].str());
  parsed.HasMemory = match[4].matched;
  if (parsed.HasMemory) {
    parsed.VirtualMegabytes = std::stol(match[5].str());
    parsed.PhysicalMegabytes = std::stol(match[9].str());
  }
  return parsed;
}

}  // namespace TestSupport
