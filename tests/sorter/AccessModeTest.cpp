/*
 * Drives ChooseAccessMode through its outcomes and checks the mode, the exact console text and
 * which buffers are held afterwards. Sizes that must fail are derived from the memory the machine
 * reports as available, so the refusals do not depend on one machine's size. Each case fills a
 * fresh SorterRun over a three-line fixture, captures standard output around the one call,
 * compares, then releases the buffers before the next case asks for memory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "LineFixture.h"

namespace {

// Bytes of memory the machine reports as available, to ask for more than it can back.
std::uint64_t AvailableBytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kilobytes = 0;
  while (meminfo >> name >> kilobytes) {
    if (name == "MemAvailable:") return kilobytes * 1024;
    // Drops the rest of the line, such as the " kB" unit, so that the next extraction starts at a
    // name.
    meminfo.ignore(64, '\n');
  }
  return 0;
}

struct ChoiceCase {
  const char* Name;
  SortMode Sorting;
  std::uint64_t InputSize;  // 0: the fixture's real size
  std::int64_t PhysicalBlockBytes;
  AccessMode Mode;
  const char* Console;
};

TEST(ChooseAccessMode, EveryOutcomeWithItsLines) {
  // With 8 GiB available this asks for 32 GiB + 1 TiB = 1081344 MB; the fixed term keeps the
  // request huge even when AvailableBytes returns 0.
  std::uint64_t huge = AvailableBytes() * 4 + (1ull << 40);
  // A Cache the machine backs whose 8-byte pointer per empty line it cannot.
  std::int64_t quarter = static_cast<std::int64_t>(AvailableBytes() / 4) & ~std::int64_t{0xFFFFF};
  std::string quarterMb = std::to_string(quarter >> 20);
  // Eight times a quarter is about twice what is available: with 8 GiB, a Cache of 2048 MB needs
  // 16384 MB of pointers.
  std::string pointersMb = std::to_string((quarter * 8) >> 20);
  std::string slowHead = "sizeof(int), sizeof(void*): 4, 8\nTrying to allocate memory for the file itself in MB: " +
                         std::to_string(huge >> 20) + " ... UNSUCCESSFUL! Get on without fast all-internal accesses.\n";
  const std::string noCacheWithPointers =
      slowHead + "Allocating " + quarterMb + "MB Cache ... OK!\nAllocating " + pointersMb +
      "MB Pointers-to-Cache ... UNSUCCESSFUL! Get on with slow external accesses.\n";
  const std::string negative =
      slowHead + "Allocating -5MB Cache ... UNSUCCESSFUL! Get on with slow external accesses.\n";
  const std::string zero =
      slowHead +
      "Allocating 0MB Cache ... OK!\nAllocating 0MB Pointers-to-Cache ... OK! Get on with internal/external accesses.\n";
  // At one byte per line, 2 MB of Cache holds 2097152 lines, whose 8-byte pointers take 16 MB.
  const std::string cached =
      slowHead +
      "Allocating 2MB Cache ... OK!\nAllocating 16MB Pointers-to-Cache ... OK! Get on with internal/external accesses.\n";
  // The -5 MB Cache size in the image case shows that an obtained image ends the choice: no Cache
  // line is expected there. The c_str() pointers borrow from the strings above, which must outlive
  // this table.
  const ChoiceCase cases[] = {
      {"/slow", SortMode::Slow, 0, 1 << 20, AllExternal, "SLOW! Get on with slow external accesses.\n"},
      {"/fast, image obtained", SortMode::Fast, 0, -5ll << 20, AllInternal,
       "sizeof(int), sizeof(void*): 4, 8\nTrying to allocate memory for the file itself in MB: 0 ... "
       "OK! Get on with fast internal accesses.\nUploading ...\n"},
      {"/fast, no image, no Cache", SortMode::Fast, huge, -5ll << 20, AllExternal, negative.c_str()},
      {"/fast, no image, Cache, no pointers", SortMode::Fast, huge, quarter, AllExternal, noCacheWithPointers.c_str()},
      {"/fast, no image, Cache of 0 bytes", SortMode::Fast, huge, 0, InternalExternal, zero.c_str()},
      {"/fast, no image, Cache and pointers", SortMode::Fast, huge, 2 << 20, InternalExternal, cached.c_str()},
  };
  for (const ChoiceCase& c : cases) {
    LineFixture fixture({"", "", ""});  // LongestLine 0: one Cache byte per line
    SorterRun run;
    run.Sorting = c.Sorting;
    // Only the stated size grows to huge; the fixture still holds three LFs.
    run.InputSize = c.InputSize != 0 ? c.InputSize : fixture.Bytes.size();
    run.PhysicalBlockBytes = c.PhysicalBlockBytes;
    testing::internal::CaptureStdout();
    ChooseAccessMode(run);
    // Ends the capture before the checks, so that their failure messages reach the real console.
    std::string console = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(run.Mode, c.Mode);
    EXPECT_EQ(console, c.Console);
    EXPECT_EQ(run.FileImage != nullptr, c.Mode == AllInternal);
    // Holds for the 0-byte Cache too: it counts as obtained and must not be null.
    EXPECT_EQ(run.Cache.Cache != nullptr, c.Mode == InternalExternal) << "a refused mode holds nothing";
    if (c.Mode == AllInternal) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(run.FileImage), run.InputSize), fixture.Bytes);
    }
    if (c.Mode == InternalExternal) {
      EXPECT_EQ(run.Cache.CacheCapacity, static_cast<std::uint64_t>(c.PhysicalBlockBytes));
    }
    // The checks above are EXPECT, not ASSERT, so a failed one still reaches these releases.
    SorterPlatform::ReleaseBacked(run.FileImage);
    SorterPlatform::ReleaseBacked(run.Cache.Cache);
    SorterPlatform::ReleaseBacked(run.Cache.PointersToCache);
  }
}

}  // namespace
