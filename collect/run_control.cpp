/*
 * Tracks the current run and decides when its items are finished. Begin replaces the run; each
 * item is bracketed by EnterItem and LeaveItem, whose count lets one caller alone learn of
 * completion. Actions run with stateMutex_ held, so they must not wait for a thread that needs it.
 */
#include "collect/run_control.h"

namespace qorvex {

std::shared_ptr<Run> RunControl::Begin(const Action& onBegin) {
  std::lock_guard lock(stateMutex_);
  if (current_) current_->stop_->store(true);
  auto run = std::make_shared<Run>(++generation_);
  // A run begun after RequestClose is born stopped, so EnterItem admits nothing.
  if (closing_.load()) {
    run->stopped_.store(true);
    run->stop_->store(true);
  }
  current_ = run;
  idle_.store(false);
  if (onBegin) onBegin();
  return run;
}

bool RunControl::IsCurrent(const Run& run) const {
  std::lock_guard lock(stateMutex_);
  return current_.get() == &run;
}

uint64_t RunControl::Generation() const {
  std::lock_guard lock(stateMutex_);
  return generation_;
}

void RunControl::StopLocked(Run* run, const Action& onStop) {
  // idle first: the window's changes in onStop come after it, so an item that restarts the
  // timer after the stop then finds the run at rest and stops it again.
  idle_.store(true);
  if (run != nullptr) {
    run->stopped_.store(true);
    run->stop_->store(true);
  }
  if (onStop) onStop();
}

void RunControl::StopCurrent(const Action& onStop) {
  std::lock_guard lock(stateMutex_);
  StopLocked(current_.get(), onStop);
}

void RunControl::StopRun(Run& run, const Action& onStop) {
  std::lock_guard lock(stateMutex_);
  // A late stop for a replaced run must not halt its successor.
  if (current_.get() != &run) return;
  StopLocked(&run, onStop);
}

void RunControl::RequestClose() {
  std::lock_guard lock(stateMutex_);
  closing_.store(true);
  if (current_) {
    current_->stopped_.store(true);
    current_->stop_->store(true);
  }
}

bool RunControl::CurrentRunStopped() const {
  if (closing_.load()) return true;
  std::lock_guard lock(stateMutex_);
  return current_ && current_->stopped_.load();
}

bool RunControl::EnterItem(Run& run) {
  std::lock_guard lock(stateMutex_);
  if (run.stop_->load()) return false;
  ++run.inFlight_;
  return true;
}

// Call only after EnterItem returned true, or the count goes wrong.
bool RunControl::LeaveItem(Run& run, bool conditionMet) {
  std::lock_guard lock(stateMutex_);
  --run.inFlight_;
  if (current_.get() != &run || run.completed_) return false;
  if (conditionMet && !run.completionDue_) {
    run.completionDue_ = true;
    run.stop_->store(true);  // no new item; those in flight still finish
  }
  // With three items in flight when the condition is met, the count falls to 2, then 1, then 0,
  // and only the last call returns true.
  if (!run.completionDue_ || run.inFlight_ > 0) return false;
  run.completed_ = true;
  finishing_.store(true);
  return true;
}

}  // namespace qorvex
