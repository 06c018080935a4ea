// The timer's platform layer on Windows: a console control handler that accepts every
// event, the raw UTF-16 command line cut and copied for CreateProcessW, the wait, the four
// process times, the exit code and the peak memory counters of the ended child.
#include <windows.h>

#include <psapi.h>  // after windows.h, whose types it uses

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "TimerPlatform.h"

namespace TimerPlatform {

// Constants of the Windows layer.
constexpr DWORD StartupInfoBytes = 104;                    // size field of the zeroed STARTUPINFOW (64-bit layout)
constexpr DWORD MemoryCountersBytes = 72;                  // size of the PROCESS_MEMORY_COUNTERS record queried
constexpr const wchar_t* KernelLibrary = L"kernel32.dll";  // already loaded; holds the K32 query
constexpr const char* KernelMemoryQuery = "K32GetProcessMemoryInfo";
constexpr const wchar_t* PsapiLibrary = L"Psapi.dll";  // older systems keep the query here
constexpr const char* PsapiMemoryQuery = "GetProcessMemoryInfo";

static_assert(sizeof(STARTUPINFOW) == StartupInfoBytes, "the start-up record has its 64-bit size");
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == MemoryCountersBytes, "the memory record has its 64-bit size");

// The memory query's signature, shared by the kernel32 and the Psapi entry.
using MemoryQuery = BOOL(WINAPI*)(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD bytes);

// Accepts every control event so that Ctrl+C and Ctrl+Break do not end the timer; it may
// run on a thread of its own and therefore touches no data.
static BOOL WINAPI AcceptControlEvent(DWORD) { return TRUE; }

void IgnoreConsoleControl() { SetConsoleCtrlHandler(AcceptControlEvent, TRUE); }

bool ReadChildCommand(int, char**, ChildCommand& command) {
  // The tail is taken from the raw command line rather than from argv so that the child's
  // quotes and blanks reach it exactly as they were typed.
  const wchar_t* whole = GetCommandLineW();
  const wchar_t* start = CutCommandLine(whole).data();  // a view that runs to whole's terminating zero
  int length = lstrlenW(start);
  // CreateProcessW may write into its command line, so it gets a copy of its own.
  auto* copy = static_cast<wchar_t*>(std::malloc((static_cast<std::size_t>(length) + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return false;
  lstrcpyW(copy, start);
  command.Line = copy;
  return true;
}

bool StartChild(const ChildCommand& command, ChildProcess& child, int& errorNumber) {
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = StartupInfoBytes;
  PROCESS_INFORMATION started;
  ZeroMemory(&started, sizeof started);
  child.FirstTick = GetTickCount();
  // No application name: the platform finds the program from the first token, on the
  // timer's console, with its environment and current directory; no handles inherited.
  if (!CreateProcessW(nullptr, command.Line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    errorNumber = static_cast<int>(GetLastError());
    return false;
  }
  CloseHandle(started.hThread);
  child.Handle = reinterpret_cast<std::intptr_t>(started.hProcess);
  return true;
}

// A FILETIME as one 64-bit count of 100-ns units.
static std::uint64_t UnitsOf(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The memory query of this system: kernel32's K32 entry, else the one in Psapi.dll, else none.
static MemoryQuery FindMemoryQuery() {
  FARPROC found = nullptr;
  if (HMODULE kernel = GetModuleHandleW(KernelLibrary)) found = GetProcAddress(kernel, KernelMemoryQuery);
  if (found == nullptr) {
    if (HMODULE psapi = LoadLibraryW(PsapiLibrary)) found = GetProcAddress(psapi, PsapiMemoryQuery);
  }
  // Through void(*)() because FARPROC's own signature is no match for the query's.
  return reinterpret_cast<MemoryQuery>(reinterpret_cast<void (*)()>(found));
}

ChildOutcome WaitForChild(ChildProcess& child) {
  ChildOutcome outcome;
  HANDLE process = reinterpret_cast<HANDLE>(child.Handle);
  outcome.FirstTick = child.FirstTick;
  WaitForSingleObject(process, INFINITE);
  FILETIME creation{}, exit{}, kernel{}, user{};
  outcome.TimesRead = GetProcessTimes(process, &creation, &exit, &kernel, &user) != 0;
  outcome.SecondTick = GetTickCount();
  if (outcome.TimesRead) {
    outcome.GlobalTime = UnitsOf(exit) - UnitsOf(creation);
    outcome.KernelTime = UnitsOf(kernel);
    outcome.UserTime = UnitsOf(user);
  }
  DWORD exitCode = 0;
  outcome.ExitCodeRead = GetExitCodeProcess(process, &exitCode) != 0;
  if (outcome.ExitCodeRead) outcome.ExitCode = static_cast<std::int32_t>(exitCode);  // all 32 bits pass on
  PROCESS_MEMORY_COUNTERS counters;
  ZeroMemory(&counters, sizeof counters);
  MemoryQuery query = FindMemoryQuery();
  if (query != nullptr && query(process, &counters, MemoryCountersBytes) != 0) {
    outcome.MemoryPresent = true;
    outcome.PeakVirtualBytes = counters.PeakPagefileUsage;
    outcome.PeakPhysicalBytes = counters.PeakWorkingSetSize;
  }
  CloseHandle(process);
  return outcome;
}

}  // namespace TimerPlatform
