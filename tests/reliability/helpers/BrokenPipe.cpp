// Test helper: starts a program with its standard output on a pipe whose reader has already
// gone, as a console reader that quit early (`program | head -c 1`) leaves it, and with
// SIGPIPE at its default handling, as a shell starts a program.
//   BrokenPipe PROGRAM [ARGUMENT...]
// The program replaces this process, so its exit status, or the signal that ended it, is
// what the caller sees; 127 when it cannot be started.
#include <signal.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int ends[2];
  if (pipe(ends) != 0) return 2;
  close(ends[0]);  // no reader from the start: the program's first write meets the fault
  dup2(ends[1], STDOUT_FILENO);
  close(ends[1]);
  signal(SIGPIPE, SIG_DFL);
  execvp(argv[1], argv + 1);
  return 127;
}
