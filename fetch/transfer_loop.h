// The transfer loop: one thread that carries every transfer of the process on one libcurl multi
// handle, instead of a thread per fetch. A fetch configures its easy handle on its own thread,
// hands it over, and waits; the loop runs it with every other transfer and hands it back when it
// ends. The loop also keeps the rules of kept-alive connections: a connection rests only after a
// reply that ended exactly where its framing said, and is used again only if nothing arrived on
// it while it rested. The thread runs while transfers run or connections rest, no longer.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace qorvex {

/// How a transfer handed to the loop ended.
struct LoopEnd {
  CURLcode code = CURLE_OK;
  /// The wait ended at the deadline first; the loop has taken the handle over and frees it.
  bool timedOut = false;
  /// Ended by CancelAllTransfers.
  bool stopped = false;
  /// Ran on a kept-alive connection (no connect of its own).
  bool reused = false;
  /// libcurl offered a rested connection that was not ours to use again (something arrived on it
  /// while it rested, or its last reply did not end cleanly); it was closed before any request
  /// went over it.
  bool rejectedConnection = false;
};

/// Runs easy (fully configured, with its callbacks) on the loop and waits until it ends, cancel
/// becomes true, or deadline passes. keepAlive is held until the loop is done with the handle, so
/// whatever the callbacks write into and the lists the handle points at outlive an abandoned
/// transfer. When the transfer ended, easy is the caller's again; when the wait gave up first
/// (timedOut), the loop frees easy and the caller must not touch it again.
/// epoch is CancelEpoch() when the caller's fetch began: a later CancelAllTransfers stops it.
LoopEnd RunOnLoop(CURL* easy, std::shared_ptr<const void> keepAlive,
                  const std::atomic<bool>* cancel, uint64_t epoch,
                  std::optional<std::chrono::steady_clock::time_point> deadline);

/// Raised by every CancelAllTransfers.
uint64_t CancelEpoch();

}  // namespace qorvex
