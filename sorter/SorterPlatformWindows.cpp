#include "SorterPlatform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <malloc.h>

#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <string>

namespace SorterPlatform {

namespace {

HANDLE Win(InputHandle file) { return reinterpret_cast<HANDLE>(file.Handle); }
HANDLE Win(OutputHandle file) { return reinterpret_cast<HANDLE>(file.Handle); }
HANDLE Win(RunsHandle file) { return reinterpret_cast<HANDLE>(file.Handle); }

// A FILETIME or LARGE_INTEGER time as one number.
std::int64_t Ticks(LARGE_INTEGER time) { return static_cast<std::int64_t>(time.QuadPart); }

// Volume serial and file index of an open file: its identity.
bool SameFile(HANDLE first, HANDLE second) {
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return GetFileInformationByHandle(first, &a) && GetFileInformationByHandle(second, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The system's text for a Windows error number, without its trailing line end and period.
std::string Reason(DWORD error) {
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

// The position of a transfer at offset, for ReadFile and WriteFile on a synchronous handle.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

// Writes all count bytes to handle, at offset when positioned, else at its current position.
bool WriteAll(HANDLE handle, bool positioned, std::uint64_t offset, const void* buffer, std::size_t count,
              std::string& reason) {
  const char* source = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    std::size_t left = count - done;
    DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD put = 0;
    OVERLAPPED position = At(offset + done);
    if (!WriteFile(handle, source + done, want, &put, positioned ? &position : nullptr)) {
      reason = Reason(GetLastError());
      return false;
    }
    if (put == 0) {
      reason = Reason(ERROR_DISK_FULL);
      return false;
    }
    done += put;
  }
  return true;
}

}  // namespace

bool OpenInput(const char* path, InputHandle& file) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, as wanted.
  HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file.Handle = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool IsRegularFile(InputHandle file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(Win(file)) == FILE_TYPE_DISK && GetFileInformationByHandle(Win(file), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

FileStamp StampOf(InputHandle file) {
  FileStamp stamp;
  LARGE_INTEGER size{};
  FILE_BASIC_INFO times{};
  if (GetFileSizeEx(Win(file), &size)) stamp.Size = static_cast<std::uint64_t>(size.QuadPart);
  if (GetFileInformationByHandleEx(Win(file), FileBasicInfo, &times, sizeof times)) {
    stamp.Modified = Ticks(times.LastWriteTime);
    stamp.Changed = Ticks(times.ChangeTime);
  }
  return stamp;
}

bool StampsDiffer(const FileStamp& before, const FileStamp& after) {
  return before.Size != after.Size || before.Modified != after.Modified || before.Changed != after.Changed;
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
  return done;
}

std::uint64_t OutputSizeOf(OutputHandle output) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Win(output), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

OutputNameCheck CheckOutputName(OutputHandle output, const char* path) {
  HANDLE named = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return OutputNameCheck::NotOpenable;
  bool same = SameFile(named, Win(output));
  CloseHandle(named);
  return same ? OutputNameCheck::SameFile : OutputNameCheck::Replaced;
}

void* AllocateBacked(std::uint64_t bytes) {
  // Windows commits what it hands out: an allocation beyond the commit limit simply fails.
  if (bytes > static_cast<std::uint64_t>(SIZE_MAX)) return nullptr;
  return AllocatePages(static_cast<std::size_t>(bytes));
}

void ReleaseBacked(void* block) { ReleasePages(block); }

void* AllocateScratch(std::size_t bytes) {
  return VirtualAlloc(nullptr, bytes == 0 ? 1 : bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReleaseScratch(void* scratch, std::size_t) {
  if (scratch != nullptr) VirtualFree(scratch, 0, MEM_RELEASE);
}

void* AllocatePages(std::size_t bytes) { return _aligned_malloc(bytes == 0 ? 1 : bytes, PageBytes); }

void ReleasePages(void* block) { _aligned_free(block); }

bool CreateRunsFile(const char* directory, bool, RunsHandle& file, std::string& reason) {
  // A fresh name, created only if it does not exist; delete-on-close removes the file when
  // its last handle closes, which the system does however the process ends.
  static std::atomic<unsigned> attempt{0};
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = std::string(directory) + "\\Keltrum.txt.runs-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(attempt++) + "-" + std::to_string(GetTickCount());
    std::wstring wide(name.begin(), name.end());
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      reason = Reason(error);
      return false;
    }
    // Sparse, so that the space a merge has read can be given back (best effort).
    DWORD returned = 0;
    DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    file.Handle = reinterpret_cast<std::intptr_t>(handle);
    return true;
  }
  reason = Reason(ERROR_FILE_EXISTS);
  return false;
}

bool WriteRunsAt(RunsHandle file, std::uint64_t offset, const void* buffer, std::size_t count, std::string& reason) {
  return WriteAll(Win(file), true, offset, buffer, count, reason);
}

bool ReadRunsAt(RunsHandle file, std::uint64_t offset, void* buffer, std::size_t count, std::string& reason) {
  char* target = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    std::size_t left = count - done;
    DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    OVERLAPPED position = At(offset + done);
    if (!ReadFile(Win(file), target + done, want, &got, &position)) {
      reason = Reason(GetLastError());
      return false;
    }
    if (got == 0) {
      reason = "the file ends early";
      return false;
    }
    done += got;
  }
  return true;
}

void ReleaseRunsSpace(RunsHandle file, std::uint64_t offset, std::uint64_t bytes) {
  if (bytes == 0) return;
  FILE_ZERO_DATA_INFORMATION range{};
  range.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
  range.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(offset + bytes);
  DWORD returned = 0;
  DeviceIoControl(Win(file), FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0, &returned, nullptr);
}

void CloseRunsFile(RunsHandle& file) {
  if (file.Handle != -1) CloseHandle(Win(file));
  file.Handle = -1;
}

bool WriteToStream(std::FILE* stream, const void* buffer, std::size_t count, std::string& reason) {
  if (std::fflush(stream) != 0) {
    reason = Reason(GetLastError());
    return false;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle == INVALID_HANDLE_VALUE) {
    reason = Reason(ERROR_INVALID_HANDLE);
    return false;
  }
  return WriteAll(handle, false, 0, buffer, count, reason);
}

void LimitThreadStacks(std::size_t) {
  // Windows threads reserve the stack size of the program's header (1 MB by default).
}

void AskBeforePositionedWrites(bool) {
  // Positioned writes here never ask for their range first: nothing to set.
}

void AdviseReadSoon(RunsHandle, std::uint64_t, std::uint64_t) {
  // Windows reads files opened for sequential access ahead by itself.
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace SorterPlatform

// ---- The merge modes' pending output ----------------------------------------------------
// A fresh name whose delete disposition is set at once, so that the system removes the file
// however the process ends; publishing clears the disposition and renames the open file.
#include <algorithm>
#include <vector>

namespace SorterPlatform {

namespace {

HANDLE Win(const PendingOutput& output) { return reinterpret_cast<HANDLE>(output.Handle); }

// A path of the ANSI code page, as CreateFileA reads it, in the system's wide form.
std::wstring WidePath(const std::string& path) {
  int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (length <= 1) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

// Sets (remove) or clears the file's delete disposition; false with the system's reason.
bool SetDeleteDisposition(HANDLE handle, bool remove, std::string& reason) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) return true;
  reason = Reason(GetLastError());
  return false;
}

// Gives the open file handle the name path (absolute or relative to the current directory),
// replacing a file of that name; false with the system's reason.
bool RenameOpenFile(HANDLE handle, const char* path, std::string& reason) {
  std::wstring target = WidePath(path);
  // FILE_RENAME_INFO ends in the name, which runs on past the structure.
  std::vector<char> bytes(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(bytes.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.c_str(), target.c_str() + target.size() + 1, rename->FileName);
  if (SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(bytes.size()))) return true;
  reason = Reason(GetLastError());
  return false;
}

}  // namespace

bool CreatePendingOutput(const char* directory, PendingOutput& output, std::string& reason, bool) {
  static std::atomic<unsigned> attempt{0};
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = std::string(directory) + "\\Keltrum.txt.pending-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(attempt++) + "-" + std::to_string(GetTickCount());
    // Shared as the locked output is: once in place, an identity check opens it, and another
    // run's OpenLocked opens it and meets the lock.
    HANDLE handle = CreateFileW(WidePath(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      reason = Reason(error);
      return false;
    }
    if (!SetDeleteDisposition(handle, true, reason)) {
      CloseHandle(handle);
      DeleteFileW(WidePath(name).c_str());
      return false;
    }
    // Nothing else can open a file whose deletion is pending, so the lock cannot be refused.
    OVERLAPPED whole{};
    LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
    output.Handle = reinterpret_cast<std::intptr_t>(handle);
    output.Directory = directory;
    output.Name = name;
    output.Published = false;
    return true;
  }
  reason = Reason(ERROR_FILE_EXISTS);
  return false;
}

bool WritePendingAt(const PendingOutput& output, std::uint64_t offset, const void* buffer, std::size_t count,
                    std::string& reason) {
  return WriteAll(Win(output), true, offset, buffer, count, reason);
}

std::uint64_t PendingSizeOf(const PendingOutput& output) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Win(output), &size)) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool PublishOutput(PendingOutput& output, SuitePlatform::LockedFile& held, const char* path, std::string& reason) {
  // Cleared first: a rename of a file whose deletion is pending would leave nothing at path
  // once the handle closes. A kill from here to the rename leaves the complete file under
  // its own name.
  if (!SetDeleteDisposition(Win(output), false, reason)) return false;
  // The rename cannot replace a file that any handle holds open, the run's own among them.
  SuitePlatform::CloseLocked(held);
  if (!RenameOpenFile(Win(output), path, reason)) {
    std::string ignored;
    SetDeleteDisposition(Win(output), true, ignored);
    return false;
  }
  output.Name.clear();
  output.Published = true;
  return true;
}

void DiscardPendingOutput(PendingOutput& output) {
  if (output.Handle == -1) return;
  // Set again, in case a failed PublishOutput could not restore it: the close then removes it.
  std::string ignored;
  if (!output.Published) SetDeleteDisposition(Win(output), true, ignored);
  CloseHandle(Win(output));
  output = PendingOutput{};
}

bool IsPendingOutput(const PendingOutput& output, const char* path) {
  return output.Handle != -1 && SuitePlatform::IsSameFile(output.Handle, path);
}

}  // namespace SorterPlatform
