/*
 * Drives a RunControl from a single thread, so every ordering is spelled out and nothing depends
 * on timing. Begin makes a run current and hands back its object, whose own stop flag the tests
 * compare with what the control reports. Items are counted in with EnterItem and out with
 * LeaveItem, and the last one out after the completion condition has held makes the completion
 * due.
 */
#include "collect/run_control.h"

#include <gtest/gtest.h>

namespace qorvex {
namespace {

TEST(RunControlTest, AStartStopsTheRunBeforeItAndAStopStaysWithItsRun) {
  RunControl control;
  EXPECT_TRUE(control.Idle());
  int began = 0;
  auto a = control.Begin([&] { ++began; });
  EXPECT_EQ(began, 1);
  EXPECT_FALSE(control.Idle());
  EXPECT_TRUE(control.IsCurrent(*a));
  EXPECT_EQ(control.Generation(), a->Generation());

  int stops = 0;
  control.StopCurrent([&] { ++stops; });
  EXPECT_TRUE(control.Idle());
  EXPECT_TRUE(a->Stop()->load());
  EXPECT_TRUE(control.CurrentRunStopped());

  auto b = control.Begin({});
  EXPECT_FALSE(control.IsCurrent(*a));
  EXPECT_FALSE(b->Stop()->load()) << "a new start clears the stop for the new run only";
  EXPECT_FALSE(control.CurrentRunStopped());
  // A late stop of the replaced run reaches neither B nor the window.
  control.StopRun(*a, [&] { ++stops; });
  // Still 1, from StopCurrent: the callback given with a replaced run is not called.
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(control.Idle());
  EXPECT_FALSE(b->Stop()->load());
}

TEST(RunControlTest, ACompletionWaitsForTheItemsInFlightAndHappensOnce) {
  RunControl control;
  auto run = control.Begin({});
  ASSERT_TRUE(control.EnterItem(*run));
  ASSERT_TRUE(control.EnterItem(*run));
  // The condition holds after the first item: no new item, but the other one still counts.
  EXPECT_FALSE(control.LeaveItem(*run, true));
  EXPECT_FALSE(control.EnterItem(*run));
  EXPECT_FALSE(control.CurrentRunStopped()) << "a completion that is due is not a stop";
  EXPECT_FALSE(control.Finishing());
  // Two items entered, so the second leave empties the run and gets the true that tells its caller
  // to complete. Finishing then holds until FinishedCompleting.
  EXPECT_TRUE(control.LeaveItem(*run, true));
  EXPECT_TRUE(control.Finishing());
  control.FinishedCompleting();
  EXPECT_FALSE(control.Finishing());
}

TEST(RunControlTest, TheCloseRequestStopsTheCurrentRunAndEveryLaterOne) {
  RunControl control;
  auto a = control.Begin({});
  control.RequestClose();
  EXPECT_TRUE(control.Closing());
  EXPECT_TRUE(a->Stop()->load());
  auto b = control.Begin({});
  // A run begun after the close request starts out stopped, so EnterItem refuses its first item.
  EXPECT_TRUE(b->Stop()->load());
  EXPECT_FALSE(control.EnterItem(*b));
  EXPECT_TRUE(control.CurrentRunStopped());
}

}  // namespace
}  // namespace qorvex
