// The process queries of temp_files.h on Windows.
#include <windows.h>

#include "results/temp_files.h"

namespace qorvex {

unsigned long CurrentProcessId() {
  return GetCurrentProcessId();
}

bool ProcessHasEnded(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // OpenProcess answers ERROR_INVALID_PARAMETER for an id no process has; other failures, such as
  // access denied, leave the process counted as running.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

}  // namespace qorvex
