// The window's mailbox: posts from any thread gathered into batches, one wake-up per batch, and
// only what changed handed to the GUI thread to draw.
#include "shell/window_mailbox.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorvex {
namespace {

WindowMailbox::Opening OpeningWith(const Text& panel0) {
  WindowMailbox::Opening opening;
  opening.panels[0] = panel0;
  opening.boxes[static_cast<size_t>(EditBox::Threads)] = "10";
  opening.ticked[static_cast<size_t>(CheckBox::ExportPrompt)] = true;
  return opening;
}

using Panels = std::vector<std::pair<int, Text>>;

TEST(WindowMailboxTest, PostsGatherIntoOneBatchWithEachPanelsLatestTextInIndexOrder) {
  int wakes = 0;
  WindowMailbox mailbox(OpeningWith("a"), [&]() { ++wakes; });
  for (int i = 0; i < 100; ++i) {
    mailbox.PostPanelText(7, "p" + std::to_string(i));
    mailbox.PostPanelText(2, "q" + std::to_string(i));
  }
  mailbox.PostPanelText(-1, "never");
  mailbox.PostPanelText(kPanelCount, "never");
  mailbox.PostTimerPeriod(10);
  mailbox.PostTimerPeriod(0);
  mailbox.PostStartButtonsEnabled(false);
  mailbox.PostListChanged();
  mailbox.PostListChanged();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(mailbox.TimerPeriod(), 0);

  const WindowMailbox::Batch batch = mailbox.Drain();
  EXPECT_EQ(batch.panels, (Panels{{2, "q99"}, {7, "p99"}}));
  EXPECT_EQ(batch.timerPeriod, 0);
  EXPECT_EQ(batch.startButtonsEnabled, false);
  EXPECT_TRUE(batch.listChanged);

  // Drained: nothing left, and the next post wakes the GUI thread again, once.
  EXPECT_TRUE(mailbox.Drain().Empty());
  mailbox.PostPanelText(1, "x");
  mailbox.PostListChanged();
  EXPECT_EQ(wakes, 2);
  const WindowMailbox::Batch next = mailbox.Drain();
  EXPECT_EQ(next.panels, (Panels{{1, "x"}}));
  EXPECT_FALSE(next.timerPeriod.has_value());
  EXPECT_FALSE(next.startButtonsEnabled.has_value());
  EXPECT_TRUE(next.listChanged);
}

// A panel is drawn again only when its text differs from what it shows.
TEST(WindowMailboxTest, PanelsThatShowTheirTextAlreadyAreNotDrawnAgain) {
  const struct {
    const char* name;
    std::vector<Text> posts;  // to panel 0, which opens with "a"
    Panels drawn;
  } cases[] = {
      {"the opening text again", {"a"}, {}},
      {"changed and back before the drain", {"b", "a"}, {}},
      {"a new text", {"b"}, {{0, "b"}}},
      {"the empty text", {""}, {{0, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowMailbox mailbox(OpeningWith("a"), nullptr);
    for (const Text& text : c.posts)
      mailbox.PostPanelText(0, text);
    EXPECT_EQ(mailbox.Drain().panels, c.drawn);
  }

  WindowMailbox mailbox(OpeningWith("a"), nullptr);
  mailbox.PostPanelText(0, "b");
  EXPECT_EQ(mailbox.Drain().panels, (Panels{{0, "b"}}));
  mailbox.PostPanelText(0, "b");  // what the panel shows since the last drain
  EXPECT_TRUE(mailbox.Drain().panels.empty());
  // The GUI thread's own writes: drawn only when new, and newer than a post still waiting.
  EXPECT_FALSE(mailbox.ShowPanelNow(0, "b"));
  mailbox.PostPanelText(0, "stale");
  EXPECT_TRUE(mailbox.ShowPanelNow(0, "c"));
  EXPECT_TRUE(mailbox.Drain().panels.empty());
  EXPECT_FALSE(mailbox.ShowPanelNow(kPanelCount, "c"));
}

TEST(WindowMailboxTest, BoxesReadWhatTheGuiThreadNotedFromTheOpeningOn) {
  WindowMailbox mailbox(OpeningWith(""), nullptr);
  EXPECT_EQ(mailbox.BoxText(EditBox::Threads), "10");
  EXPECT_EQ(mailbox.BoxText(EditBox::Keyword), "");
  EXPECT_TRUE(mailbox.IsTicked(CheckBox::ExportPrompt));
  EXPECT_FALSE(mailbox.IsTicked(CheckBox::RequireQQ));
  mailbox.NoteBoxText(EditBox::Keyword, "\xCA\xD6\xBB\xFA");  // 手机
  mailbox.NoteTicked(CheckBox::ExportPrompt, false);
  mailbox.NoteTicked(CheckBox::RequireQQ, true);
  std::thread([&]() {
    EXPECT_EQ(mailbox.BoxText(EditBox::Keyword), "\xCA\xD6\xBB\xFA");
    EXPECT_FALSE(mailbox.IsTicked(CheckBox::ExportPrompt));
    EXPECT_TRUE(mailbox.IsTicked(CheckBox::RequireQQ));
    EXPECT_EQ(mailbox.BoxText(static_cast<EditBox>(kEditBoxCount)), "");
    EXPECT_FALSE(mailbox.IsTicked(static_cast<CheckBox>(kCheckBoxCount)));
  }).join();
}

// 50 workers post while a GUI thread drains whenever it is woken, as a window does. No wake-up
// is lost: with no drain but those a wake-up asks for, every panel ends with the last text
// posted to it.
TEST(WindowMailboxTest, ManyPostingThreadsLoseNoPostAndNoWakeUp) {
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  WindowMailbox mailbox(OpeningWith(""), [&]() {
    std::lock_guard lock(mutex);
    ++wakes;
    woken.notify_one();
  });

  constexpr int kWorkers = 50;
  constexpr int kPosts = 400;
  bool finished = false;                // the workers are done (under mutex)
  std::array<Text, kPanelCount> shown;  // what the "window" draws
  int drains = 0;
  int listChanges = 0;
  // Drains only when woken, never by a timeout, and stops once the workers are done and no
  // wake-up is left: a lost wake-up leaves the last posts undrawn.
  std::thread gui([&]() {
    int seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        woken.wait(lock, [&]() { return wakes > seen || finished; });
        if (wakes == seen) return;
        seen = wakes;
      }
      const WindowMailbox::Batch batch = mailbox.Drain();
      ++drains;
      for (const auto& [panel, text] : batch.panels) {
        EXPECT_NE(shown[static_cast<size_t>(panel)], text) << "panel " << panel;
        shown[static_cast<size_t>(panel)] = text;
      }
      if (batch.listChanged) ++listChanges;
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kWorkers; ++t) {
    workers.emplace_back([&mailbox, t]() {
      for (int i = 0; i < kPosts; ++i) {
        mailbox.PostPanelText((t + i) % kPanelCount,
                              std::to_string(t) + ":" + std::to_string(i / kPanelCount));
        if (i % 50 == 0) mailbox.PostListChanged();
        if (i % 100 == 0) mailbox.PostTimerPeriod(i);
      }
    });
  }
  for (auto& worker : workers)
    worker.join();
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  woken.notify_one();
  gui.join();

  // Each worker posts every panel last with the round kPosts / kPanelCount - 1; whichever worker
  // posted a panel last, that is its text.
  const std::string lastRound = ":" + std::to_string(kPosts / kPanelCount - 1);
  for (size_t panel = 0; panel < kPanelCount; ++panel) {
    const Text& text = shown[panel];
    ASSERT_GE(text.size(), lastRound.size()) << "panel " << panel;
    EXPECT_EQ(text.substr(text.size() - lastRound.size()), lastRound) << "panel " << panel;
  }
  EXPECT_GE(listChanges, 1);
  EXPECT_EQ(mailbox.TimerPeriod(), 300);
  // Coalesced: far fewer wake-ups than posts.
  EXPECT_LT(wakes, kWorkers * kPosts / 10);
  EXPECT_LE(wakes, drains);
  EXPECT_TRUE(mailbox.Drain().Empty());
}

}  // namespace
}  // namespace qorvex
