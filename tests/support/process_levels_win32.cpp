// The process's levels from the Win32 API: a thread snapshot, the process's own entries in the
// system's handle table, and the working set.
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/support/process_levels.h"

namespace qorvex::testing {
namespace {

// Windows has no per-process thread list: the snapshot holds every thread of the system, and
// the ones whose owner is this process are counted.
int CountThreads() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = ::GetCurrentProcessId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

// One entry of the system's handle table as NtQuerySystemInformation gives it for its class 64
// (the extended table, whose process ids are not cut to 16 bits).
struct HandleEntry {
  void* object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG attributes;
  ULONG reserved;
};
struct HandleTable {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};
struct CountedString {
  USHORT length;  // bytes
  USHORT maximumLength;
  wchar_t* buffer;
};
constexpr ULONG kExtendedHandleInformation = 64;
constexpr int kObjectTypeInformation = 2;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

// Looked up at run time rather than imported, so that the program imports no DLL beyond the ones
// every other program does.
template <typename Function>
Function NtdllFunction(const char* name) {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(ntdll, name)));
}

// The handle values this process holds.
bool OwnHandles(std::vector<HANDLE>& handles) {
  static const auto query = NtdllFunction<QuerySystemInformation>("NtQuerySystemInformation");
  if (query == nullptr) return false;
  std::vector<std::uint64_t> buffer(64 * 1024 / 8);
  for (;;) {
    ULONG needed = 0;
    const ULONG size = static_cast<ULONG>(buffer.size() * 8);
    const LONG status = query(kExtendedHandleInformation, buffer.data(), size, &needed);
    if (status == kInfoLengthMismatch && size < (256u << 20)) {
      // The table may grow between two calls; room for more than was asked for.
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed / 8 + 4096));
      continue;
    }
    if (status < 0) return false;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    const ULONG_PTR self = ::GetCurrentProcessId();
    handles.clear();
    for (ULONG_PTR i = 0; i < table->count; ++i) {
      if (table->entries[i].processId == self)
        handles.push_back(reinterpret_cast<HANDLE>(table->entries[i].handle));
    }
    return true;
  }
}

// What a descriptor is on Linux: files, pipes and sockets are all of the File kind here. Thread
// and process handles are counted as well, as a handle a thread or a child left open stays
// after them. Events, semaphores and mutexes are left out: the C++ runtime's mutexes and
// condition variables make them as they are first contended and keep some for good (a std::mutex
// is never destroyed), so their number grows with what runs, not with what a run fails to
// release; on Linux the same locks are futexes, which hold no descriptor.
bool IsCounted(HANDLE handle) {
  static const auto query = NtdllFunction<QueryObject>("NtQueryObject");
  if (query == nullptr) return true;
  alignas(8) unsigned char buffer[1024];
  ULONG length = 0;
  if (query(handle, kObjectTypeInformation, buffer, sizeof(buffer), &length) < 0) return true;
  const auto* type = reinterpret_cast<const CountedString*>(buffer);
  const std::wstring_view name(type->buffer, type->length / sizeof(wchar_t));
  return name == L"File" || name == L"Thread" || name == L"Process";
}

int CountHandles() {
  std::vector<HANDLE> handles;
  if (!OwnHandles(handles)) return -1;
  return static_cast<int>(std::count_if(handles.begin(), handles.end(), IsCounted));
}

bool MemoryCounters(PROCESS_MEMORY_COUNTERS& counters) {
  counters = {};
  counters.cb = sizeof(counters);
  return ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters)) != 0;
}

}  // namespace

ProcessLevels ProcessLevels::Now() {
  ProcessLevels levels;
  levels.threads = CountThreads();
  levels.descriptors = CountHandles();
  PROCESS_MEMORY_COUNTERS counters;
  levels.rssKb = MemoryCounters(counters) ? static_cast<long>(counters.WorkingSetSize / 1024) : -1;
  return levels;
}

long PeakRssKb() {
  PROCESS_MEMORY_COUNTERS counters;
  return MemoryCounters(counters) ? static_cast<long>(counters.PeakWorkingSetSize / 1024) : -1;
}

}  // namespace qorvex::testing
