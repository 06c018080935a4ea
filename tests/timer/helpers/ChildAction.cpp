// Test helper: one small child behaviour per first argument.
//   exit N         exit with code N
//   signal N       kill itself with signal N
//   spin MS        use MS milliseconds of processor time, then exit 0
//   wait           print "child PID waiting" and wait for a signal (30 s at most)
//   where          print its working directory and $TIMER_PROBE
//   dispositions   print whether SIGINT, SIGQUIT, SIGPIPE and SIGXFSZ are ignored
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// No core files from the signals the tests send.
static void NoCoreDumps() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// "ignored" or "default" for the disposition of signal.
static const char* Disposition(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler == SIG_IGN ? "ignored" : "default";
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string action = argv[1];
  if (action == "exit" && argc == 3) return std::atoi(argv[2]);
  if (action == "signal" && argc == 3) {
    NoCoreDumps();
    raise(std::atoi(argv[2]));
    return 1;
  }
  if (action == "spin" && argc == 3) {
    double seconds = std::atoi(argv[2]) / 1000.0;
    timespec used{};
    do clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    while (used.tv_sec + used.tv_nsec / 1e9 < seconds);
    return 0;
  }
  if (action == "wait") {
    NoCoreDumps();
    // One write, flushed before the wait: the line arrives whole or not at all.
    std::printf("child %d waiting\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    alarm(30);  // a forgotten child still ends
    for (;;) pause();
  }
  if (action == "where") {
    char directory[PATH_MAX];
    const char* probe = std::getenv("TIMER_PROBE");
    std::printf("%s\n%s\n", getcwd(directory, sizeof directory) ? directory : "?", probe ? probe : "(unset)");
    return 0;
  }
  if (action == "dispositions") {
    std::printf("SIGINT=%s SIGQUIT=%s SIGPIPE=%s SIGXFSZ=%s\n", Disposition(SIGINT), Disposition(SIGQUIT),
                Disposition(SIGPIPE), Disposition(SIGXFSZ));
    return 0;
  }
  return 2;
}
