#include "collect/partitioner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "fetch/detached_thread.h"
#include "fetch/thread_priority.h"

namespace qorvex {
namespace {

struct PlanCase {
  int32_t items;
  int32_t threads;
  std::vector<WorkRange> ranges;  // in start order
};

TEST(PlanWorkTest, RangesInStartOrder) {
  const PlanCase cases[] = {
      {20, 5, {{1, 4}, {5, 8}, {9, 12}, {13, 16}, {17, 20}}},
      // 25 mod 10 = 5, so 9 blocks of 2 and the second remainder 25 mod 9 = 7 started first.
      {25,
       10,
       {{19, 25}, {1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}, {17, 18}}},
      {6, 4, {{1, 2}, {3, 4}, {5, 6}}},  // second remainder 0: one thread fewer
      {5, 2, {{1, 5}}},
      {3, 10, {{1, 1}, {2, 2}, {3, 3}}},
      {7, 1, {{1, 7}}},
      {1, 1, {{1, 1}}},
      {0, 5, {}},
      {4, 0, {{1, 4}}},
  };
  for (const PlanCase& c : cases) {
    EXPECT_EQ(PlanWork(c.items, c.threads), c.ranges) << c.items << " over " << c.threads;
  }
}

TEST(PlanWorkTest, EveryItemExactlyOnceAndNeverMoreThreadsThanAsked) {
  for (int32_t items = 1; items <= 130; ++items) {
    for (int32_t threads = 1; threads <= 50; ++threads) {
      const auto ranges = PlanWork(items, threads);
      ASSERT_LE(static_cast<int32_t>(ranges.size()), std::min(items, threads));
      std::vector<int> seen(items + 1, 0);
      for (const WorkRange& r : ranges) {
        ASSERT_LE(r.first, r.last);
        for (int32_t i = r.first; i <= r.last; ++i)
          ++seen.at(i);
      }
      for (int32_t i = 1; i <= items; ++i)
        ASSERT_EQ(seen[i], 1) << items << "/" << threads;
    }
  }
}

// Collects worker bodies instead of starting threads, so tests decide when and where they run.
struct HeldStarter {
  std::vector<std::function<void()>> bodies;
  ThreadStarter Starter() {
    return [this](std::function<void()> body) {
      bodies.push_back(std::move(body));
      return true;
    };
  }
  void RunAll() {
    for (auto& b : bodies)
      b();
  }
};

TEST(DistributeWorkTest, WorkersStartInPlanOrderAndWalkTheirItemsUpwards) {
  HeldStarter held;
  std::vector<int32_t> handled;
  const Distribution dist =
      DistributeWork([&](int32_t i) { handled.push_back(i); }, 25, 10,
                     std::make_shared<std::atomic<bool>>(false), held.Starter());
  ASSERT_TRUE(dist);
  EXPECT_EQ(dist.plan->blockSize, 2);
  EXPECT_EQ(dist.plan->blockWorkers, 9);
  EXPECT_TRUE(dist.notStarted.empty());
  ASSERT_EQ(held.bodies.size(), 10u);
  held.RunAll();
  std::vector<int32_t> expected;
  for (int32_t i = 19; i <= 25; ++i)
    expected.push_back(i);
  for (int32_t i = 1; i <= 18; ++i)
    expected.push_back(i);
  EXPECT_EQ(handled, expected);
}

TEST(DistributeWorkTest, StopInsideAnItemLetsItFinishAndSkipsTheRest) {
  HeldStarter held;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<int32_t> handled;
  DistributeWork(
      [&](int32_t i) {
        if (i == 5) stop->store(true);
        handled.push_back(i);
      },
      8, 1, stop, held.Starter());
  held.RunAll();
  EXPECT_EQ(handled, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST(DistributeWorkTest, AStopGivenBeforeTheCallStaysGiven) {
  // The run was stopped while its items were being worked out: handing them out must not
  // take the stop back.
  HeldStarter held;
  auto stop = std::make_shared<std::atomic<bool>>(true);
  int count = 0;
  DistributeWork([&](int32_t) { ++count; }, 6, 2, stop, held.Starter());
  held.RunAll();
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(stop->load());
}

TEST(DistributeWorkTest, OverlappingDistributionsStayApart) {
  HeldStarter first;
  HeldStarter second;
  auto stopFirst = std::make_shared<std::atomic<bool>>(false);
  auto stopSecond = std::make_shared<std::atomic<bool>>(false);
  std::vector<int32_t> a;
  std::vector<int32_t> b;
  DistributeWork([&](int32_t i) { a.push_back(i); }, 4, 2, stopFirst, first.Starter());
  // The first run is stopped before its workers get going; the second call must neither clear
  // that stop nor lend its handler to the first run's workers.
  stopFirst->store(true);
  DistributeWork([&](int32_t i) { b.push_back(100 + i); }, 3, 3, stopSecond, second.Starter());
  first.RunAll();
  second.RunAll();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b, (std::vector<int32_t>{101, 102, 103}));
}

TEST(DistributeWorkTest, EarlierWorkersKeepTheirOwnHandler) {
  HeldStarter first;
  HeldStarter second;
  std::vector<int32_t> a;
  std::vector<int32_t> b;
  DistributeWork([&](int32_t i) { a.push_back(i); }, 2, 1, nullptr, first.Starter());
  DistributeWork([&](int32_t i) { b.push_back(i); }, 5, 1, nullptr, second.Starter());
  first.RunAll();
  EXPECT_EQ(a, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(b.empty());
}

TEST(DistributeWorkTest, AWorkerThatCannotStartIsNotFatal) {
  int started = 0;
  ThreadStarter failing = [&](std::function<void()>) {
    ++started;
    return false;
  };
  const Distribution dist = DistributeWork([](int32_t) {}, 10, 3, nullptr, failing);
  EXPECT_TRUE(dist);
  EXPECT_EQ(started, 2);  // 10 mod 3 = 1, so w = 2 and r = 10 mod 2 = 0: two blocks of five
  EXPECT_EQ(dist.notStarted, (std::vector<WorkRange>{{1, 5}, {6, 10}}));
}

TEST(DistributeWorkTest, TheItemsOfAWorkerThatCannotStartAreReported) {
  // 25 over 10: the remainder worker (19-25) first, then blocks of two. The third start fails.
  HeldStarter held;
  int calls = 0;
  ThreadStarter thirdFails = [&](std::function<void()> body) {
    if (++calls == 3) return false;
    return held.Starter()(std::move(body));
  };
  std::vector<int32_t> handled;
  const Distribution dist =
      DistributeWork([&](int32_t i) { handled.push_back(i); }, 25, 10, nullptr, thirdFails);
  EXPECT_EQ(dist.notStarted, (std::vector<WorkRange>{{3, 4}}));
  held.RunAll();
  EXPECT_EQ(handled.size(), 23u);
  EXPECT_EQ(std::count(handled.begin(), handled.end(), 3), 0);
  EXPECT_EQ(std::count(handled.begin(), handled.end(), 4), 0);
}

TEST(DistributeWorkTest, ItemNumbersReachTheLargestCountWithoutWrapping) {
  // 2147483647 over 3 threads: 2147483647 mod 3 = 1, so w = 2 and r = 2147483647 mod 2 = 1:
  // the remainder worker has the single item 2147483647, the very last number there is.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(PlanWork(kMax, 3),
            (std::vector<WorkRange>{{kMax, kMax}, {1, 1073741823}, {1073741824, kMax - 1}}));
  HeldStarter held;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<int32_t> handled;
  DistributeWork(
      [&](int32_t i) {
        handled.push_back(i);
        if (i != kMax) stop->store(true);  // stepped past the end: record it and get out
      },
      kMax, 3, stop, held.Starter());
  ASSERT_EQ(held.bodies.size(), 3u);
  held.bodies[0]();
  EXPECT_EQ(handled, std::vector<int32_t>{kMax});
}

TEST(DistributeWorkTest, AnExceptionInAnItemEndsThatItemOnly) {
  HeldStarter held;
  std::vector<int32_t> handled;
  DistributeWork(
      [&](int32_t i) {
        if (i == 2) throw std::bad_alloc();
        handled.push_back(i);
      },
      4, 1, nullptr, held.Starter());
  held.RunAll();
  EXPECT_EQ(handled, (std::vector<int32_t>{1, 3, 4}));
}

TEST(DistributeWorkTest, RealThreadsHandleEveryItemOnce) {
  // Shared with the detached workers, which may outlive the test by a moment.
  struct State {
    std::mutex m;
    std::condition_variable done;
    std::multiset<int32_t> handled;
  };
  auto state = std::make_shared<State>();
  DistributeWork(
      [state](int32_t i) {
        std::lock_guard lock(state->m);
        state->handled.insert(i);
        state->done.notify_all();
      },
      97, 50, nullptr, DetachedThreadStarter());
  std::unique_lock lock(state->m);
  ASSERT_TRUE(state->done.wait_for(lock, std::chrono::seconds(20),
                                   [&] { return state->handled.size() >= 97u; }));
  for (int32_t i = 1; i <= 97; ++i)
    EXPECT_EQ(state->handled.count(i), 1u) << i;
}

// A window's thread must win the processor from the collection: workers, and the transfers each
// worker starts, run below it, and the window's own thread keeps its priority.
TEST(BackgroundThreadStarterTest, WorkersAndTheThreadsTheyStartRunBelowTheirStarter) {
  const ThreadPriority window = CurrentThreadPriority();
  std::promise<std::pair<ThreadPriority, ThreadPriority>> seen;
  ASSERT_TRUE(BackgroundThreadStarter()([&seen] {
    const ThreadPriority worker = CurrentThreadPriority();
    // A transfer's thread, started by the worker as the fetch library does.
    if (!StartDetachedThread([&seen, worker] {
          seen.set_value({worker, CurrentThreadPriority()});
        })) {
      seen.set_value({worker, worker + 1000});
    }
  }));
  const auto [worker, transfer] = seen.get_future().get();
  EXPECT_NE(worker, window);
  EXPECT_EQ(transfer, worker);
  EXPECT_EQ(CurrentThreadPriority(), window);
  // Lower in each system's own terms (a higher nice value, a lower Windows priority): what a
  // thread of its own gets from lowering itself.
  ThreadPriority lowered = window;
  std::thread([&lowered] {
    if (LowerCurrentThreadPriority()) lowered = CurrentThreadPriority();
  }).join();
  EXPECT_EQ(worker, lowered);
}

}  // namespace
}  // namespace qorvex
