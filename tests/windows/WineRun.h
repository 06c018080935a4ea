// Running the Windows build's programs under wine from the Linux test harness.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace WineTests {

using TestSupport::ProgramRun;

// Runs the Windows program exe (a Linux path) with args in dir under wine, with wine's
// own diagnostics off and the tests' prefix, after launcher (taskset -c 0, say) when given.
// The exit code seen here is the Windows code's low 8 bits: that is all wine hands back to
// Linux.
inline ProgramRun RunWindows(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::filesystem::path& dir, std::vector<std::string> launcher = {}) {
  for (const char* word : {"env", "WINEDEBUG=-all", "WINEPREFIX=" WINE_PREFIX, WINE_LOADER}) launcher.push_back(word);
  return TestSupport::RunProgram(exe.string(), args, dir, launcher);
}

// Console text with the text mode's line ends turned back into LF: "\r\n" becomes "\n",
// while a carriage return of the program's own (a progress line's) stays.
inline std::string ConsoleText(const std::string& output) {
  std::string text;
  text.reserve(output.size());
  for (std::size_t at = 0; at < output.size(); ++at) {
    if (output[at] == '\r' && at + 1 < output.size() && output[at + 1] == '\n') continue;
    text += output[at];
  }
  return text;
}

// What a command line started by wine_child's launcher printed, and its full exit code.
struct LaunchedRun {
  ProgramRun Run;              // the launcher's own run, for failure messages
  std::string Output;          // the launched program's console text, before the exit line
  std::int64_t ExitCode = -1;  // the launched program's 32-bit exit code; -1 when not reported
};

// Starts commandLine exactly as written (with application as the program to run when it is
// not empty) from a Windows process in dir, so that blanks, tabs and quotes reach the
// platform unchanged and the whole 32-bit exit code can be seen.
inline LaunchedRun Launch(const std::filesystem::path& dir, const std::string& commandLine,
                          const std::string& application = "") {
  TestSupport::WriteFile(dir / "command-line.txt", commandLine);
  std::vector<std::string> args = {"launch", "command-line.txt"};
  if (!application.empty()) args.push_back(application);
  LaunchedRun launched;
  launched.Run = RunWindows(WINDOWS_CHILD, args, dir);
  std::string text = ConsoleText(launched.Run.Output);
  std::smatch exitLine;
  if (std::regex_search(text, exitLine, std::regex("\\[exit ([0-9]+)\\]\n$"))) {
    launched.ExitCode = std::stoll(exitLine[1].str());
    launched.Output = exitLine.prefix().str();
  } else {
    launched.Output = text;
  }
  return launched;
}

// Copies the Windows programs into folder (created if needed), so that a test can start
// them by relative names and from paths of its choosing.
inline void CopyPrograms(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& programs) {
  std::filesystem::create_directories(folder);
  for (const std::filesystem::path& program : programs)
    std::filesystem::copy_file(program, folder / program.filename(), std::filesystem::copy_options::overwrite_existing);
}

}  // namespace WineTests
