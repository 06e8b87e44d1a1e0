// Spreads the numbered work items of a run over worker threads in fixed contiguous blocks.
//
// Every call gets a plan and a stop flag of its own, so workers of an earlier distribution
// never take up a later one's handler. The flag belongs to the run: a stop given to it before
// or during the distribution stays given, so only a new run (with a fresh flag) starts items.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qorvex {

using ItemHandler = std::function<void(int32_t item)>;
/// Starts body on a thread of its own; false when no thread could be started.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

/// One distribution; never changed after its workers start.
struct WorkPlan {
  ItemHandler itemHandler;
  int32_t blockSize = 0;
  int32_t blockWorkers = 0;
  StopFlag stopRequested;
};

/// Items first..last (inclusive) of one worker.
struct WorkRange {
  int32_t first = 0;
  int32_t last = 0;
  friend bool operator==(const WorkRange&, const WorkRange&) = default;
};

/// The workers' ranges in the order they are started: the remainder worker (when there is one)
/// first, then blocks 1 to w. Empty for itemCount < 1; a threadCount below 1 counts as 1.
std::vector<WorkRange> PlanWork(int32_t itemCount, int32_t threadCount);

/// What DistributeWork did.
struct Distribution {
  std::shared_ptr<const WorkPlan> plan;  // null when there was nothing to distribute
  /// The ranges whose worker could not be started: nobody will handle their items, so the
  /// caller must end the run another way.
  std::vector<WorkRange> notStarted;
  explicit operator bool() const { return plan != nullptr; }
};

/// Starts one worker per range of PlanWork in that order and returns without waiting. A flag
/// that is set already (the run was stopped before its items were handed out) is left set, so
/// the workers handle nothing; a missing flag is a fresh, clear one.
Distribution DistributeWork(ItemHandler handler, int32_t itemCount, int32_t threadCount,
                            StopFlag stopFlag, const ThreadStarter& startThread);

/// The worker bodies: the items of their range in increasing order, none once the flag is set.
/// An exception out of the handler ends that item only.
void RunBlock(const std::shared_ptr<const WorkPlan>& plan, int32_t blockIndex);
void RunRemainder(const std::shared_ptr<const WorkPlan>& plan, int32_t remainder);

/// Starts detached std::threads; a std::system_error gives false.
ThreadStarter DetachedThreadStarter();
/// As DetachedThreadStarter, with each thread (and every thread it starts) below normal
/// priority: 50 workers parsing pages then never keep a window's own thread off the processor.
ThreadStarter BackgroundThreadStarter();

}  // namespace qorvex
