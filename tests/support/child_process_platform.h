// What each twin of the child-process runner provides (child_process_posix.cpp,
// child_process_win32.cpp); child_process.cpp drives it.
#pragma once

#include <memory>

#include "tests/support/child_process.h"

namespace qorvex::testing::detail {

class StartedChild : public RunningChild {
 public:
  /// The program started with empty standard input and both output streams collected, or
  /// nullptr when it could not be started.
  static std::unique_ptr<StartedChild> Start(const ChildCommand& command);

  /// Collects output for up to milliseconds; true once the child has ended.
  virtual bool Pump(int milliseconds) = 0;
  /// Waits for the end and fills in the exit code and both streams.
  virtual void Finish(ChildRun& run) = 0;
};

}  // namespace qorvex::testing::detail
