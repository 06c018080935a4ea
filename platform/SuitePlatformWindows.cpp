// The shared platform core on Windows, where clock() counts milliseconds of elapsed time
// since the process started (CLOCKS_PER_SEC is 1000), LockFileEx locks a file between runs,
// and a failed write only returns its error: there is no signal to turn off.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <bit>
#include <cstdint>
#include <ctime>

#include "SuitePlatform.h"

namespace SuitePlatform {

namespace {

HANDLE Win(const LockedFile& file) { return reinterpret_cast<HANDLE>(file.Handle); }

// Volume serial and file index of two open files: the same file when both match.
bool SameFile(HANDLE first, HANDLE second) {
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return GetFileInformationByHandle(first, &a) && GetFileInformationByHandle(second, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

std::int32_t ClockMs() { return static_cast<std::int32_t>(std::clock()); }

void OpenClosedStandardStreams() {
  // A stream without a handle gets the null device (the runtime makes it the process's
  // standard handle too, which a child inherits), so nothing opened later stands in.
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

void ReportFailedWrites() {
  // A write past a full disk or into a closed pipe already fails with its error here.
}

bool IsSameFile(std::intptr_t handle, const char* path) {
  HANDLE named = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  bool same = SameFile(reinterpret_cast<HANDLE>(handle), named);
  CloseHandle(named);
  return same;
}

OutputOpening OpenLocked(const char* path, LockedFile& file) {
  // OPEN_ALWAYS creates or opens without truncating: nothing is cut before the lock. Sharing
  // delete lets this run remove a file it created while it still holds it.
  HANDLE handle =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OutputOpening::NotCreatable;
  bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_PIPE) {
    CloseHandle(handle);
    return OutputOpening::IsFifo;
  }
  if (type == FILE_TYPE_DISK) {
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      bool inUse = GetLastError() == ERROR_LOCK_VIOLATION;
      CloseHandle(handle);
      return inUse ? OutputOpening::InUse : OutputOpening::NotCreatable;
    }
  }
  file.Handle = reinterpret_cast<std::intptr_t>(handle);
  file.Created = created;
  return OutputOpening::Opened;
}

bool TruncateLocked(const LockedFile& file) {
  if (GetFileType(Win(file)) != FILE_TYPE_DISK) return true;
  LARGE_INTEGER start{};
  return SetFilePointerEx(Win(file), start, nullptr, FILE_BEGIN) && SetEndOfFile(Win(file));
}

std::FILE* StreamOfLocked(const LockedFile& file, const char* mode) {
  // The stream writes through a duplicate of the same file object, which the lock allows;
  // closing it leaves the lock with file.Handle.
  HANDLE streamHandle = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), Win(file), GetCurrentProcess(), &streamHandle, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(streamHandle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(streamHandle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

void CloseLocked(LockedFile& file) {
  if (file.Handle != -1) CloseHandle(Win(file));
  file.Handle = -1;
}

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

}  // namespace SuitePlatform
