// Telling a site that has started refusing a harvest from one that answers, and holding the
// run's fetches while it refuses. A directory site that defends itself answers with a
// verification page, a 403 or a 429 once it has seen enough requests; fetching on would only
// turn every remaining company into a failure (and prolong the block). So when the pages of a
// run come back refused several times in a row, the run pauses: no fetch starts until the user
// says to wait, and then one page at a time tries the site again after a growing wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qorvex {

/// What a fetched page turned out to be.
enum class PageVerdict {
  Normal,   // the page asked for
  Refused,  // a verification page in its place, a 403 or a 429
  Other,    // any other failure (time limit, connection, 5xx): says nothing about a block
};

struct BlockPauseSettings {
  /// Refused pages in a row that pause the run. Five: a site that throws a captcha at one
  /// request now and then does not do it five times running, while a block refuses every page
  /// from its start, so with many threads the streak is reached within one round of fetches.
  int streak = 5;
  /// The wait before the first try after the user chose to wait; it doubles after every try
  /// that is refused again, up to the longest.
  std::chrono::milliseconds firstWait{30000};
  std::chrono::milliseconds longestWait{600000};
};

/// One run's guard; thread-safe: every worker of the run notes its pages and waits here.
class BlockGuard {
 public:
  explicit BlockGuard(BlockPauseSettings settings = {});

  /// Counts one fetched page. True for the one page that made the run pause: its worker asks
  /// the user and calls Resume or stops the run.
  bool Note(PageVerdict verdict);
  /// Whether fetches are held: the run paused and has not been answered by a normal page since.
  bool Holding() const;
  /// The refused pages in a row that made the run pause (or the current streak).
  int Streak() const;
  /// The user chose to wait: the first try starts after the current wait.
  void Resume();
  /// Before a fetch: returns at once while the run is not paused; otherwise waits until this
  /// worker's fetch is the next try, or a normal page has ended the pause. False when stopped()
  /// became true meanwhile (checked at least every few tens of milliseconds).
  bool WaitToFetch(const std::function<bool()>& stopped);

 private:
  enum class State { Running, Asking, Waiting, Trying };

  const BlockPauseSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Running;
  int streak_ = 0;
  int pausedStreak_ = 0;
  std::chrono::milliseconds wait_;
  std::chrono::steady_clock::time_point tryAt_;
};

}  // namespace qorvex
