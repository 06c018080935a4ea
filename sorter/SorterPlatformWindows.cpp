#include "SorterPlatform.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <ctime>

namespace SorterPlatform {

namespace {

HANDLE Win(InputHandle file) { return reinterpret_cast<HANDLE>(file.Handle); }

ReadObserver Observer = nullptr;  // the test seam of ReadAt

}  // namespace

std::int32_t ClockMs() {
  // The C runtime's clock() counts elapsed milliseconds since the process started.
  return static_cast<std::int32_t>(std::clock());
}

bool OpenInput(const char* path, InputHandle& file) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, as wanted.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file.Handle = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

std::uint64_t InputSizeOf(InputHandle file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Win(file), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t ReadAt(InputHandle file, std::uint64_t offset, void* buffer, std::size_t count) {
  std::size_t done = 0;
  char* target = static_cast<char*>(buffer);
  while (done < count) {
    std::uint64_t at = offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    std::size_t left = count - done;
    DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(Win(file), target + done, want, &got, &position) || got == 0) break;
    done += got;
  }
  if (Observer != nullptr) Observer(offset, buffer, done);
  return done;
}

void SetReadObserver(ReadObserver observer) { Observer = observer; }

void CloseInput(InputHandle& file) {
  if (file.Handle != -1) CloseHandle(Win(file));
  file.Handle = -1;
}

bool IsSameFile(InputHandle file, const char* path) {
  HANDLE other = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  bool same = GetFileInformationByHandle(Win(file), &a) && GetFileInformationByHandle(other, &b) &&
              a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
              a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(other);
  return same;
}

std::uint64_t StreamSizeOf(std::FILE* stream) {
  _fseeki64(stream, 0, SEEK_END);
  long long end = _ftelli64(stream);
  _fseeki64(stream, 0, SEEK_SET);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

void* AllocateBacked(std::uint64_t bytes) {
  // Windows commits what it hands out: an allocation beyond the commit limit simply fails.
  if (bytes > static_cast<std::uint64_t>(SIZE_MAX)) return nullptr;
  return std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
}

void ReleaseBacked(void* block) { std::free(block); }

}  // namespace SorterPlatform
