// The `timer` program: runs its command line as a child and reports its times and memory.
#include "Timer.h"

int main(int argc, char** argv) { return TimerMain(argc, argv); }
