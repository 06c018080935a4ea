// The benchmark's platform layer for Windows, where the stream calls take the stream's lock
// and an interrupt is a console control event, handled on a thread of its own.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "BenchPlatform.h"

namespace BenchPlatform {

namespace {

// The file RemoveOnInterrupt names, read by the control handler.
const char* volatile RemovedOnInterrupt = nullptr;

// Deletes the named file (its open handle shares deletion, so it goes with the process) and
// leaves the event to the next handler, which ends the process as before.
BOOL WINAPI RemoveOnControlEvent(DWORD) {
  const char* path = RemovedOnInterrupt;
  if (path != nullptr) DeleteFileA(path);
  return FALSE;
}

// The C library's error number for a Windows error of opening a file.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// A C stream over handle with mode, or nullptr (the handle then closed).
std::FILE* StreamOf(HANDLE handle, int flags, const char* mode) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

}  // namespace

InputOpening OpenRecordFile(const char* path, std::FILE*& stream, std::intptr_t& handle) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, as wanted.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return InputOpening::NotOpenable;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return InputOpening::NotRegular;
  }
  stream = StreamOf(file, _O_RDONLY, "rb");
  if (stream == nullptr) return InputOpening::NotOpenable;
  handle = reinterpret_cast<std::intptr_t>(file);
  return InputOpening::Opened;
}

// The C runtime this build links (msvcrt.dll) has no _fread_nolock or _fwrite_nolock, so
// each call takes the stream's lock, which no other thread holds.
bool ReadStreamItem(std::FILE* stream, void* item, std::size_t bytes) {
  return std::fread(item, bytes, 1, stream) == 1;
}

bool WriteStreamItem(std::FILE* stream, const void* item, std::size_t bytes) {
  return std::fwrite(item, bytes, 1, stream) == 1;
}

std::FILE* CreateNewFile(const char* path) {
  // Sharing deletion lets the control handler remove the file while it is open.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  std::FILE* stream = StreamOf(file, _O_WRONLY, "wb");
  if (stream == nullptr) {
    DeleteFileA(path);
    errno = EIO;
  }
  return stream;
}

void RemoveOnInterrupt(const char* path) {
  static bool registered = false;
  RemovedOnInterrupt = path;
  if (path != nullptr && !registered) registered = SetConsoleCtrlHandler(RemoveOnControlEvent, TRUE) != 0;
}

}  // namespace BenchPlatform
