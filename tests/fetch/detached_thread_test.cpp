#include "fetch/detached_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qorvex {
namespace {

// Many short threads started from several threads at once, as the workers start their
// transfers: each body runs exactly once. Threads that end before their creator detaches them
// once made the MinGW thread library start a body twice and another never.
TEST(StartDetachedThread, EveryBodyRunsExactlyOnce) {
  constexpr int kCreators = 4;
  constexpr int kBodiesEach = 2500;
  constexpr int kBodies = kCreators * kBodiesEach;
  auto runs = std::make_shared<std::vector<std::atomic<int>>>(kBodies);
  struct Finish {
    std::mutex mutex;
    std::condition_variable all;
    int ended = 0;
    int notStarted = 0;
  };
  auto finish = std::make_shared<Finish>();
  std::vector<std::thread> creators;
  for (int c = 0; c < kCreators; ++c) {
    creators.emplace_back([c, runs, finish] {
      for (int i = c * kBodiesEach; i < (c + 1) * kBodiesEach; ++i) {
        const bool started = StartDetachedThread([i, runs, finish] {
          (*runs)[i].fetch_add(1);
          std::lock_guard lock(finish->mutex);
          if (++finish->ended + finish->notStarted >= kBodies) finish->all.notify_all();
        });
        if (!started) {
          std::lock_guard lock(finish->mutex);
          ++finish->notStarted;
        }
      }
    });
  }
  for (std::thread& creator : creators)
    creator.join();
  {
    std::unique_lock lock(finish->mutex);
    finish->all.wait_for(lock, std::chrono::seconds(120),
                         [&] { return finish->ended + finish->notStarted >= kBodies; });
    EXPECT_EQ(finish->notStarted, 0);
  }
  int twice = 0;
  int never = 0;
  for (const std::atomic<int>& count : *runs) {
    twice += count.load() > 1;
    never += count.load() == 0;
  }
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(never, 0);
}

TEST(StartDetachedThread, EmptyBodyStartsNothing) {
  EXPECT_FALSE(StartDetachedThread({}));
}

}  // namespace
}  // namespace qorvex
