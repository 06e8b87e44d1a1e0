// How many threads, open handles and how much memory the test process holds right now, read
// from /proc (process_levels_posix.cpp) or from the Win32 process API (process_levels_win32.cpp).
#pragma once

namespace qorvex::testing {

/// The process's threads, open descriptors and resident memory. On Windows the descriptors are
/// the handles of files, pipes, sockets, threads and processes, not the runtime's locks. Only the
/// difference between two readings in the same process means anything: each platform counts
/// some of its own in them (the reader's own directory stream, the console's handles).
struct ProcessLevels {
  int threads = 0;
  int descriptors = 0;
  long rssKb = 0;  // resident set on Linux, working set on Windows
  static ProcessLevels Now();
};

/// The highest resident memory the process has had, in kB.
long PeakRssKb();

}  // namespace qorvex::testing
