// Runs another program for a test with a bounded wait, collecting its output streams: one
// interface, a POSIX twin (child_process_posix.cpp) and a Win32 twin (child_process_win32.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qorvex::testing {

/// The program while it runs, as the watcher of a ChildCommand sees it.
class RunningChild {
 public:
  virtual ~RunningChild() = default;
  /// The process id (a pid_t, or a Windows process id).
  virtual std::int64_t Id() const = 0;
  /// As a user's Ctrl+C: SIGINT, or a Ctrl+Break event for the child's process group.
  virtual void Interrupt() = 0;
  /// Ends it at once, as SIGKILL would; what it had written is still collected.
  virtual void Kill() = 0;
};

struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's name, UTF-8
  std::filesystem::path workDir;  // empty: this process's
  /// Variables the child gets in place of this process's own of the same name (UTF-8); the
  /// rest of this process's environment is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  std::chrono::milliseconds limit = std::chrono::seconds(60);
  /// Called about every watchEvery while the child runs (its standard input is empty).
  std::function<void(RunningChild&)> watch;
  std::chrono::milliseconds watchEvery = std::chrono::milliseconds(10);
};

struct ChildRun {
  int exitCode = -1;  // -1 when it did not exit normally: killed, or out of time
  std::string out;
  std::string err;
  bool timedOut = false;  // killed at the limit
  std::chrono::steady_clock::time_point endedAt;
};

/// Starts the program, reads both streams until it ends or the limit passes (then it is
/// killed), and waits for it. exitCode stays -1 when it could not be started.
ChildRun RunChild(const ChildCommand& command);

}  // namespace qorvex::testing
