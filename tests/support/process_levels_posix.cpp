// The process's levels from /proc/self: its task and fd folders and the status file.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/process_levels.h"

namespace qorvex::testing {
namespace {

int CountEntries(const char* directory) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

}  // namespace

ProcessLevels ProcessLevels::Now() {
  ProcessLevels levels;
  levels.threads = CountEntries("/proc/self/task");
  // The directory stream open while counting is one of the entries; it is there every time.
  levels.descriptors = CountEntries("/proc/self/fd");
  levels.rssKb = StatusKb("VmRSS");
  return levels;
}

long PeakRssKb() {
  return StatusKb("VmHWM");
}

}  // namespace qorvex::testing
