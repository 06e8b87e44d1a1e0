#include "collect/block_guard.h"

#include <algorithm>

namespace qorvex {
namespace {

// How often a held worker looks at its stop flag: a stop must not wait for the next try.
constexpr std::chrono::milliseconds kStopCheckPeriod{50};

}  // namespace

BlockGuard::BlockGuard(BlockPauseSettings settings)
    : settings_(settings), wait_(settings_.firstWait) {}

bool BlockGuard::Note(PageVerdict verdict) {
  std::lock_guard lock(mutex_);
  const bool trying = state_ == State::Trying;
  switch (verdict) {
    case PageVerdict::Normal:
      streak_ = 0;
      // While the question is open the user decides; a page that was under way when the run
      // paused does not answer it.
      if (state_ != State::Asking && state_ != State::Running) {
        state_ = State::Running;
        wait_ = settings_.firstWait;
        changed_.notify_all();
      }
      return false;
    case PageVerdict::Refused:
      ++streak_;
      if (state_ == State::Running && streak_ >= std::max(settings_.streak, 1)) {
        state_ = State::Asking;
        pausedStreak_ = streak_;
        return true;
      }
      break;
    case PageVerdict::Other:
      break;
  }
  if (trying) {
    // The try told nothing good: the next one waits longer.
    wait_ = std::min(wait_ * 2, std::max(settings_.longestWait, settings_.firstWait));
    state_ = State::Waiting;
    tryAt_ = std::chrono::steady_clock::now() + wait_;
    changed_.notify_all();
  }
  return false;
}

bool BlockGuard::Holding() const {
  std::lock_guard lock(mutex_);
  return state_ != State::Running;
}

int BlockGuard::Streak() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Running ? streak_ : pausedStreak_;
}

void BlockGuard::Resume() {
  std::lock_guard lock(mutex_);
  if (state_ != State::Asking) return;
  state_ = State::Waiting;
  tryAt_ = std::chrono::steady_clock::now() + wait_;
  changed_.notify_all();
}

bool BlockGuard::WaitToFetch(const std::function<bool()>& stopped) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (state_ == State::Running) return true;
    if (stopped && stopped()) return false;
    const auto now = std::chrono::steady_clock::now();
    auto until = now + kStopCheckPeriod;
    if (state_ == State::Waiting) {
      if (now >= tryAt_) {
        state_ = State::Trying;
        return true;
      }
      until = std::min(until, tryAt_);
    }
    changed_.wait_until(lock, until);
  }
}

}  // namespace qorvex
