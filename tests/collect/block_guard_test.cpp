#include "collect/block_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qorvex {
namespace {

using namespace std::chrono_literals;

TEST(BlockGuardTest, OnlyAnUnbrokenStreakOfRefusalsPausesAndOnlyOnce) {
  BlockGuard guard(BlockPauseSettings{5, 10ms, 20ms});
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(guard.Note(PageVerdict::Refused));
  EXPECT_FALSE(guard.Note(PageVerdict::Normal));  // one page answered: the streak starts over
  EXPECT_FALSE(guard.Note(PageVerdict::Other));   // a time limit says nothing either way
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(guard.Note(PageVerdict::Refused));
  EXPECT_FALSE(guard.Holding());
  EXPECT_TRUE(guard.Note(PageVerdict::Refused));
  EXPECT_TRUE(guard.Holding());
  // Pages under way when the run paused come back refused too: asked once, not again.
  EXPECT_FALSE(guard.Note(PageVerdict::Refused));
  EXPECT_EQ(guard.Streak(), 5);
}

TEST(BlockGuardTest, APausedRunTriesOnePageAtATimeUntilTheSiteAnswers) {
  BlockGuard guard(BlockPauseSettings{1, 5ms, 10ms});
  ASSERT_TRUE(guard.Note(PageVerdict::Refused));
  std::atomic<bool> stop{false};
  const auto stopped = [&stop] { return stop.load(); };
  // Nothing is fetched while the question is open.
  auto first = std::async(std::launch::async, [&] { return guard.WaitToFetch(stopped); });
  auto second = std::async(std::launch::async, [&] { return guard.WaitToFetch(stopped); });
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  guard.Resume();
  // One of them is the try; the other waits for its verdict.
  for (int i = 0; i < 2000 && first.wait_for(0ms) != std::future_status::ready &&
                  second.wait_for(0ms) != std::future_status::ready;
       ++i)
    std::this_thread::sleep_for(1ms);
  const bool firstTried = first.wait_for(0ms) == std::future_status::ready;
  auto& tried = firstTried ? first : second;
  auto& waiting = firstTried ? second : first;
  ASSERT_EQ(tried.wait_for(0ms), std::future_status::ready);
  EXPECT_TRUE(tried.get());
  EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
  // Refused again: the next try comes after a longer wait, and a normal page lets everyone go.
  EXPECT_FALSE(guard.Note(PageVerdict::Refused));
  EXPECT_TRUE(guard.Holding());
  auto third = std::async(std::launch::async, [&] { return guard.WaitToFetch(stopped); });
  ASSERT_EQ(std::future_status::ready, [&] {
    for (int i = 0; i < 2000; ++i) {
      if (waiting.wait_for(1ms) == std::future_status::ready) return std::future_status::ready;
      if (third.wait_for(1ms) == std::future_status::ready) return std::future_status::ready;
    }
    return std::future_status::timeout;
  }());
  guard.Note(PageVerdict::Normal);
  EXPECT_FALSE(guard.Holding());
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(third.get());
}

TEST(BlockGuardTest, AStopEndsTheWaitWithoutAFetch) {
  BlockGuard guard(BlockPauseSettings{1, 1h, 1h});
  ASSERT_TRUE(guard.Note(PageVerdict::Refused));
  guard.Resume();  // the first try would come an hour from now
  std::atomic<bool> stop{false};
  auto waiter = std::async(std::launch::async,
                           [&] { return guard.WaitToFetch([&] { return stop.load(); }); });
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  stop = true;
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
}

}  // namespace
}  // namespace qorvex
