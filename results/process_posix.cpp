// The process queries of temp_files.h on POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "results/temp_files.h"

namespace qorvex {

unsigned long CurrentProcessId() {
  return static_cast<unsigned long>(getpid());
}

bool ProcessHasEnded(unsigned long pid) {
  // A process of another user answers EPERM: it exists.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace qorvex
