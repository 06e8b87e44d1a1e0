// Linux keeps a nice value per thread, and a new thread starts with its creator's.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "fetch/thread_priority.h"

namespace qorvex {
namespace {

// Far enough below the window's thread that it wins a processor at once, not so far that the
// workers starve while other programs run.
constexpr int kBelowNormalNice = 10;

}  // namespace

ThreadPriority CurrentThreadPriority() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? nice : 0;
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), priority) == 0;
}

bool LowerCurrentThreadPriority() {
  const ThreadPriority now = CurrentThreadPriority();
  return now >= kBelowNormalNice || SetCurrentThreadPriority(kBelowNormalNice);
}

}  // namespace qorvex
