// The checker's platform layer on Windows: CreateFileA for reading with every sharing mode,
// GetFileType to refuse pipes and devices, ReadFile at an explicit offset for the workers'
// reads, the system's message texts, and the process affinity mask for the workers.
#include <windows.h>

#include <malloc.h>

#include <bit>
#include <string>

#include "CheckerPlatform.h"

namespace CheckerPlatform {

constexpr DWORD LargestRead = 1u << 30;  // one ReadFile at most

// The system's text for a Windows error number, without its trailing line end and period.
static std::string Reason(DWORD error) {
  char* text = nullptr;
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason =
      length != 0 && text != nullptr ? std::string(text, length) : "Windows error " + std::to_string(error);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' || reason.back() == ' '))
    reason.pop_back();
  return reason;
}

Opening OpenForReading(const char* path, FileHandle& file, std::uint64_t& size, std::string& reason) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened (access denied); a
  // named pipe opens at once and is refused below by its type.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = Reason(GetLastError());
    return Opening::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER bytes{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(handle, &bytes)) {
    CloseHandle(handle);
    return Opening::NotRegular;
  }
  file.Handle = reinterpret_cast<std::intptr_t>(handle);
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return Opening::Opened;
}

bool ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got,
            std::string& reason) {
  // A read with its own OVERLAPPED position on a synchronous handle: threads never share a
  // file pointer, so each read lands where it asked.
  char* target = static_cast<char*>(buffer);
  got = 0;
  while (got < count) {
    DWORD want = count - got < LargestRead ? static_cast<DWORD>(count - got) : LargestRead;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>((offset + got) & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file.Handle), target + got, want, &read, &position)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      reason = Reason(error);
      return false;
    }
    if (read == 0) break;  // the end of the file
    got += read;
  }
  return true;
}

void CloseFile(FileHandle& file) {
  if (file.Handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file.Handle));
  file.Handle = -1;
}

void* AllocatePages(std::size_t bytes) { return _aligned_malloc(bytes == 0 ? PageBytes : bytes, PageBytes); }

void ReleasePages(void* block) { _aligned_free(block); }

}  // namespace CheckerPlatform
