// A moment one thread notes and another reads later: when a bench's run was over.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace qorvex {

class Moment {
 public:
  using Clock = std::chrono::steady_clock;

  void Note() {
    std::lock_guard lock(mutex_);
    at_ = Clock::now();
    noted_.store(true);
  }
  bool Noted() const { return noted_.load(); }
  Clock::time_point At() const {
    std::lock_guard lock(mutex_);
    return at_;
  }

 private:
  mutable std::mutex mutex_;
  Clock::time_point at_;
  std::atomic<bool> noted_{false};
};

}  // namespace qorvex
