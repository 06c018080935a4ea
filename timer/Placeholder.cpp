#include <cstdio>
// Not built yet: refuses to run so that nobody mistakes it for the real program.
int main() {
  std::puts("not built yet");
  return 1;
}
