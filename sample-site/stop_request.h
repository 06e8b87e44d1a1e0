// Waiting for the user to stop the site: SIGINT or SIGTERM (stop_request_posix.cpp), Ctrl-C,
// Ctrl-Break or a closed console on Windows (stop_request_win32.cpp).
#pragma once

#include <string>

namespace qorvex {

/// Catches the stop requests from its construction on; make it before any thread starts.
class StopRequest {
 public:
  StopRequest();
  /// Blocks until a stop request arrives; names it ("SIGINT", "Ctrl-C", ...).
  std::string Wait();
};

}  // namespace qorvex
