// The state of the test hooks and the in-process tests' input; built only into the test
// build of the sorter's library.
#include "TestHooks.h"

#include <unistd.h>

#include "Sorter.h"

namespace TestHooks {

HookSettings Settings;

bool OpenTestInput(const char* path) {
  CloseTestInput();
  ForgetHeldLines();
  return SorterPlatform::OpenInput(path, InputFile);
}

void CloseTestInput() {
  if (InputFile.Handle >= 0) close(static_cast<int>(InputFile.Handle));
  InputFile.Handle = -1;
}

}  // namespace TestHooks
