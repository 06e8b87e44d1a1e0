// Windows starts every new thread at normal priority, whatever its creator's.
#include <windows.h>

#include "fetch/thread_priority.h"

namespace qorvex {

ThreadPriority CurrentThreadPriority() {
  const int priority = GetThreadPriority(GetCurrentThread());
  return priority == THREAD_PRIORITY_ERROR_RETURN ? THREAD_PRIORITY_NORMAL : priority;
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
  return SetThreadPriority(GetCurrentThread(), priority) != 0;
}

bool LowerCurrentThreadPriority() {
  return CurrentThreadPriority() <= THREAD_PRIORITY_BELOW_NORMAL ||
         SetCurrentThreadPriority(THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace qorvex
