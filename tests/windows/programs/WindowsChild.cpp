// Test helper for the wine runs, one small Windows behaviour per first argument.
//   line          print its own raw command line in brackets, exactly as it was started
//   exit N        exit with the 32-bit code N (decimal, unsigned)
//   sleep MS      wait MS milliseconds, then exit 0
//   launch FILE [PROGRAM]
//                 start the command line held in FILE (bytes taken as UTF-8), with PROGRAM
//                 as the application name when given, wait, print "[exit N]" with the
//                 child's full 32-bit exit code and exit with that code; this gives a test
//                 command lines that no Unix argument vector can express, and exit codes
//                 beyond the 8 bits that wine hands back to Linux
//   hold NAME FILE  lock the whole of the existing file NAME as another run would, then
//                 launch the command line held in FILE as launch does, the lock held
//                 throughout
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Constants of the helper.
constexpr DWORD HelperFailure = 2;  // the helper's own failures (unreadable file, failed start)

// The UTF-8 form of a UTF-16 text.
static std::string Utf8(const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string converted(bytes > 1 ? bytes - 1 : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), bytes, nullptr, nullptr);
  return converted;
}

// The UTF-16 form of a UTF-8 text.
static std::wstring Utf16(const std::string& text) {
  int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring converted(units > 1 ? units - 1 : 0, L'\0');
  if (units > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, converted.data(), units);
  return converted;
}

// The whole content of the file at path, or false when it cannot be read.
static bool ReadWhole(const char* path, std::string& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
  std::fclose(file);
  return true;
}

// Starts the command line held in path (program as the application name unless null),
// waits, prints the exit line and returns the child's exit code.
static DWORD Launch(const char* path, const char* program) {
  std::string bytes;
  if (!ReadWhole(path, bytes)) return HelperFailure;
  std::wstring line = Utf16(bytes);
  std::wstring application = program != nullptr ? Utf16(program) : L"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::fflush(stdout);
  if (!CreateProcessW(program != nullptr ? application.c_str() : nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &started)) {
    std::printf("[start failed %lu]\n", GetLastError());
    return HelperFailure;
  }
  CloseHandle(started.hThread);
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = HelperFailure;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  std::printf("[exit %lu]\n", code);
  return code;
}

// Locks the whole existing file at name for this process, then launches the command line in
// path as Launch does; the lock lasts until the process ends.
static DWORD HoldAndLaunch(const char* name, const char* path) {
  HANDLE held = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED whole{};
  if (held == INVALID_HANDLE_VALUE || !LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    std::printf("[lock failed %lu]\n", GetLastError());
    return HelperFailure;
  }
  return Launch(path, nullptr);
}

int main(int argc, char** argv) {
  std::string action = argc > 1 ? argv[1] : "";
  if (action == "line") {
    std::printf("[%s]\n", Utf8(GetCommandLineW()).c_str());
    return 0;
  }
  if (action == "exit" && argc == 3) ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 10)));
  if (action == "sleep" && argc == 3) {
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (action == "launch" && (argc == 3 || argc == 4))
    return static_cast<int>(Launch(argv[2], argc == 4 ? argv[3] : nullptr));
  if (action == "hold" && argc == 4) return static_cast<int>(HoldAndLaunch(argv[2], argv[3]));
  return static_cast<int>(HelperFailure);
}
