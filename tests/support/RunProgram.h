// Test harness: runs a built program in a directory and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

struct ProgramRun {
  int ExitCode = -1;       // exit status, or 128 + signal number when killed
  std::string Output;      // everything the program wrote to standard output
  std::string ErrorOutput; // everything it wrote to standard error
  std::string Command;     // the command as run, for failure messages
};

// A fresh, empty directory under the system temp folder, removed when the object dies.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs program with args in directory dir; prefix (such as "prlimit --as=N") goes in
// front of the program on the command line. Standard input is /dev/null.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const std::vector<std::string>& prefix = {});

// A printable description of a run, for assertion messages.
std::string Describe(const ProgramRun& run, const std::filesystem::path& dir);

// Whole-file helpers for fixtures.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace TestSupport
