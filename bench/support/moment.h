// A moment one thread notes and another reads later: when a bench's run was over.
#pragma once

#include <atomic>
#include <chrono>

namespace qorvex {

class Moment {
 public:
  using Clock = std::chrono::steady_clock;

  void Note() { at_.store(Clock::now().time_since_epoch().count()); }
  bool Noted() const { return at_.load() != 0; }
  Clock::time_point At() const { return Clock::time_point(Clock::duration(at_.load())); }

 private:
  std::atomic<Clock::rep> at_{0};  // 0 until noted: the clock's epoch lies before the process
};

}  // namespace qorvex
