#include "RunProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "suite-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; give write access back before removing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// Reads a pipe to its end.
static std::string Drain(int fd) {
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const std::vector<std::string>& prefix) {
  ProgramRun run;
  std::vector<std::string> words = prefix;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  for (const std::string& word : words) run.Command += "'" + word + "' ";

  // stderr goes to a file so that a chatty child cannot fill an unread pipe.
  std::filesystem::path errPath = dir / ".stderr-capture";
  int outPipe[2];
  if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devNull = open("/dev/null", O_RDONLY);
    int errFile = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(devNull, 0);
    dup2(outPipe[1], 1);
    dup2(errFile, 2);
    close(outPipe[0]);
    close(outPipe[1]);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  run.Output = Drain(outPipe[0]);
  close(outPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::error_code ignored;
  if (std::filesystem::exists(errPath, ignored)) {
    run.ErrorOutput = ReadFile(errPath);
    std::filesystem::remove(errPath, ignored);
  }
  return run;
}

std::string Describe(const ProgramRun& run, const std::filesystem::path& dir) {
  std::ostringstream text;
  text << "command: " << run.Command << "\ndirectory: " << dir.string() << "\nexit code: " << run.ExitCode
       << "\nstdout:\n" << run.Output << "\nstderr:\n" << run.ErrorOutput;
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace TestSupport
