// The benchmark's platform layer for Windows, where clock() counts milliseconds of elapsed
// time since the process started (CLOCKS_PER_SEC is 1000), LockFileEx locks a file between
// runs and the stream calls take the stream's lock.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <ctime>

#include "BenchPlatform.h"

namespace BenchPlatform {

std::int32_t ClockMs() { return static_cast<std::int32_t>(std::clock()); }

void OpenClosedStandardStreams() {
  // A stream without a handle gets the null device, so nothing opened later stands in.
  const struct {
    std::FILE* Stream;
    const char* Mode;
  } streams[] = {{stdin, "r"}, {stdout, "w"}, {stderr, "w"}};
  for (const auto& s : streams) {
    int fd = _fileno(s.Stream);
    intptr_t handle = fd < 0 ? -1 : _get_osfhandle(fd);
    if (handle == -1 || handle == -2) std::freopen("NUL", s.Mode, s.Stream);
  }
}

bool IsSameFile(std::FILE* stream, const char* path) {
  HANDLE open = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  bool same = GetFileInformationByHandle(open, &a) && GetFileInformationByHandle(named, &b) &&
              a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
              a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(named);
  return same;
}

ResultOpening OpenResultFile(const char* path, std::FILE*& stream) {
  // OPEN_ALWAYS creates or opens without truncating: nothing is cut before the lock.
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ResultOpening::NotCreatable;
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      bool inUse = GetLastError() == ERROR_LOCK_VIOLATION;
      CloseHandle(handle);
      return inUse ? ResultOpening::InUse : ResultOpening::NotCreatable;
    }
    if (!SetEndOfFile(handle)) {
      CloseHandle(handle);
      return ResultOpening::NotCreatable;
    }
  }
  // The stream writes through the locking handle itself, which the lock allows.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
    return ResultOpening::NotCreatable;
  }
  return ResultOpening::Opened;
}

// The C runtime this build links (msvcrt.dll) has no _fread_nolock or _fwrite_nolock, so
// each call takes the stream's lock, which no other thread holds.
bool ReadStreamItem(std::FILE* stream, void* item, std::size_t bytes) {
  return std::fread(item, bytes, 1, stream) == 1;
}

bool WriteStreamItem(std::FILE* stream, const void* item, std::size_t bytes) {
  return std::fwrite(item, bytes, 1, stream) == 1;
}

}  // namespace BenchPlatform
