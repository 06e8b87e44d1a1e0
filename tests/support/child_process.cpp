// Runs another program for a test with a bounded wait: the loop both platform twins share.
#include "tests/support/child_process.h"

#include <algorithm>

#include "tests/support/child_process_platform.h"

namespace qorvex::testing {

// Starts the child, then alternates watcher and pump until the child ends or the deadline passes.
// Both exits reach Finish, so a killed child is waited for too. A failed start returns early with
// the defaults.
ChildRun RunChild(const ChildCommand& command) {
  ChildRun run;
  const std::unique_ptr<detail::StartedChild> child = detail::StartedChild::Start(command);
  if (!child) return run;
  const auto deadline = std::chrono::steady_clock::now() + command.limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      child->Kill();
      break;
    }
    if (command.watch) command.watch(*child);
    // Capped by the time left: with 10 ms between watches and 4 left, the pump gets 4.
    const auto wait = command.watch ? std::min(command.watchEvery, left) : left;
    if (child->Pump(static_cast<int>(wait.count()))) break;
  }
  child->Finish(run);
  run.endedAt = std::chrono::steady_clock::now();
  return run;
}

}  // namespace qorvex::testing
