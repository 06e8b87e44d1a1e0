// The run state that the window and the workers share: which run is current, whether the
// window is at rest, and what each run needs to stop and to complete exactly once. Kept in one
// place so that a stop, a completion or a late item can only ever act on its own run.
//
// Two locks.
// - The gate, a shared mutex. A start holds it exclusively. An item handler holds its shared side
//   while it checks that its run is still the current one, writes its results and decides what
//   follows (a stop because the run is at rest, or the completion). While the shared side is
//   held no other run can become current, so whatever the handler decides acts on its own run.
// - The state mutex guards the current run, `idle`, `finishing`, `closing` and each run's item
//   bookkeeping. The window changes that go with a start or a stop (the timer, the start
//   buttons) are made under it too, so the "at rest" of a stop can never land after the
//   "running" of the next start.
//
// Stop flags. Every run has a flag of its own (its `stopRequested`), fresh and clear when the run
// starts. A stop given to a run stays given: nothing but a new start clears it, and only for the
// new run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "collect/partitioner.h"

namespace qorvex {

/// One start of a run.
class Run {
 public:
  explicit Run(uint64_t generation) : generation_(generation) {}
  uint64_t Generation() const { return generation_; }
  /// The workers' flag: set by a stop of this run, by the close request, and once the run's
  /// completion is due (no new item begins then).
  const StopFlag& Stop() const { return stop_; }

 private:
  friend class RunControl;
  const uint64_t generation_;
  const StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> stopped_{false};  // a stop was given to this run (or the close request)
  // Guarded by RunControl's state mutex.
  int32_t inFlight_ = 0;
  bool completionDue_ = false;
  bool completed_ = false;
};

class RunControl {
 public:
  /// What the window does when a run starts or stops. Called under the state mutex: it must
  /// return at once and must not call back into RunControl.
  using Action = std::function<void()>;

  /// A start holds this while it sets up its run.
  std::unique_lock<std::shared_mutex> LockForStart() {
    return std::unique_lock<std::shared_mutex>(gate_);
  }
  /// An item handler (and a search's own thread) holds this while it checks that its run is
  /// current and writes.
  std::shared_lock<std::shared_mutex> LockForItem() {
    return std::shared_lock<std::shared_mutex>(gate_);
  }

  bool Idle() const { return idle_.load(); }
  /// The current run was given a stop, or the window is closing: a wait on its behalf may end
  /// early. A run whose completion is merely due is not stopped: its pages in flight still
  /// count. Any thread.
  bool CurrentRunStopped() const;
  bool Closing() const { return closing_.load(); }
  bool Finishing() const { return finishing_.load(); }

  /// With the gate held exclusively: makes a fresh run current and leaves rest; the run before
  /// it is told to stop. onBegin runs right after, under the state mutex. A run begun after the
  /// close request is stopped from the outset.
  std::shared_ptr<Run> Begin(const Action& onBegin);
  /// With either side of the gate held.
  bool IsCurrent(const Run& run) const;
  /// The current run's generation (0 before the first run), with the gate held.
  uint64_t Generation() const;

  /// The stop button: the window returns to rest and the current run, whichever it is, stops
  /// after the items under way. onStop follows, under the state mutex.
  void StopCurrent(const Action& onStop);
  /// A run's own stop (its late item found it at rest, or it completed): acts only when the run
  /// is still the current one. Call with the gate's shared side held, after IsCurrent.
  void StopRun(Run& run, const Action& onStop);
  /// The close request: no run begins any more and the current one stops after its items.
  void RequestClose();

  /// Before an item: false when the run has been stopped or its completion is due, so the item
  /// is not handled.
  bool EnterItem(Run& run);
  /// After an item that entered, with the gate's shared side held. conditionMet: the run's
  /// completion condition holds now. From then on no new item begins, and the run completes when
  /// the last item still in flight has ended, so that pages fetched meanwhile still add their
  /// rows. True for exactly one call per run, the one that is to handle the completion, and only
  /// while the run is current; `finishing` is then set.
  bool LeaveItem(Run& run, bool conditionMet);
  /// The completion has been handled.
  void FinishedCompleting() { finishing_.store(false); }

 private:
  void StopLocked(Run* run, const Action& onStop);

  std::shared_mutex gate_;
  mutable std::mutex stateMutex_;
  std::shared_ptr<Run> current_;  // guarded by stateMutex_; replaced only under the exclusive gate
  uint64_t generation_ = 0;       // likewise
  // RunState. Written under stateMutex_, read without it.
  std::atomic<bool> idle_{true};
  std::atomic<bool> finishing_{false};
  std::atomic<bool> closing_{false};
};

}  // namespace qorvex
