// Before any wine run: the Windows build's programs must be there, or every test says how
// to make them instead of failing one by one on a missing file.
#include <gtest/gtest.h>

#include <filesystem>

namespace {

class WindowsProgramsPresent : public testing::Environment {
 public:
  void SetUp() override {
    for (const char* program : {WINDOWS_VELMAR_KELTRUM, WINDOWS_QUENLIT, WINDOWS_TIMER, WINDOWS_CHILD,
                                WINDOWS_SORTER_PROBE, WINDOWS_QUENLIT_SMALL}) {
      ASSERT_TRUE(std::filesystem::exists(program))
          << program << " is missing; build the Windows programs first: cmake --workflow --preset windows-release";
    }
  }
};

const testing::Environment* const Registered = testing::AddGlobalTestEnvironment(new WindowsProgramsPresent);

}  // namespace
