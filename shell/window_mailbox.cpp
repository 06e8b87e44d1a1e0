/*
 * Carries updates to the window and keeps a copy of its inputs for readers on other threads. Posts
 * store the latest value, mark it and wake the window, which collects everything marked with
 * Drain; the Note methods refresh the copies that BoxText and IsTicked read. The texts on screen
 * are kept without a lock, so Drain and ShowPanelNow must run on the same thread.
 */
#include "shell/window_mailbox.h"

namespace qorvex {

WindowMailbox::WindowMailbox(const Opening& opening, std::function<void()> wake)
    : wake_(std::move(wake)), shown_(opening.panels), boxes_(opening.boxes) {
  for (size_t i = 0; i < kCheckBoxCount; ++i)
    ticked_[i].store(opening.ticked[i]);
}

// The flag is cleared by Drain before it looks at anything, so a post that Drain may have missed
// always finds it clear and wakes again.
void WindowMailbox::Wake() {
  if (!wakePending_.exchange(true) && wake_) wake_();
}

void WindowMailbox::PostPanelText(int panel, const Text& text) {
  if (panel < 0 || panel >= kPanelCount) return;
  PendingPanel& pending = pending_[static_cast<size_t>(panel)];
  {
    std::lock_guard lock(pending.mutex);
    pending.text = text;
    pending.dirty = true;
  }
  // Called with the panel's lock released, so a wake function that drains at once does not block
  // on it.
  Wake();
}

void WindowMailbox::PostTimerPeriod(int milliseconds) {
  timerPeriod_.store(milliseconds);
  // Set after the value, so a drain that sees the mark reads this period or a newer one.
  timerPosted_.store(true);
  Wake();
}

void WindowMailbox::PostStartButtonsEnabled(bool enabled) {
  startButtonsEnabled_.store(enabled);
  startButtonsPosted_.store(true);
  Wake();
}

void WindowMailbox::PostListChanged() {
  listChanged_.store(true);
  Wake();
}

Text WindowMailbox::BoxText(EditBox box) const {
  const auto index = static_cast<size_t>(box);
  if (index >= boxes_.size()) return {};
  std::lock_guard lock(boxMutex_);
  return boxes_[index];
}

bool WindowMailbox::IsTicked(CheckBox box) const {
  const auto index = static_cast<size_t>(box);
  return index < ticked_.size() && ticked_[index].load();
}

void WindowMailbox::NoteBoxText(EditBox box, Text text) {
  const auto index = static_cast<size_t>(box);
  if (index >= boxes_.size()) return;
  std::lock_guard lock(boxMutex_);
  boxes_[index] = std::move(text);
}

void WindowMailbox::NoteTicked(CheckBox box, bool ticked) {
  const auto index = static_cast<size_t>(box);
  if (index < ticked_.size()) ticked_[index].store(ticked);
}

bool WindowMailbox::ShowPanelNow(int panel, const Text& text) {
  if (panel < 0 || panel >= kPanelCount) return false;
  const auto index = static_cast<size_t>(panel);
  {
    std::lock_guard lock(pending_[index].mutex);
    pending_[index].dirty = false;  // this write is newer than any posted one
  }
  if (shown_[index] == text) return false;
  shown_[index] = text;
  return true;
}

WindowMailbox::Batch WindowMailbox::Drain() {
  // Cleared first: a post after this point wakes again and reaches the next drain.
  wakePending_.store(false);
  Batch batch;
  for (size_t i = 0; i < kPanelCount; ++i) {
    Text text;
    {
      std::lock_guard lock(pending_[i].mutex);
      if (!pending_[i].dirty) continue;
      text.swap(pending_[i].text);
      pending_[i].dirty = false;
    }
    // Only the last text posted counts: a panel that went from A to B and back to A between drains
    // yields no entry.
    if (text == shown_[i]) continue;
    shown_[i] = text;
    batch.panels.emplace_back(static_cast<int>(i), std::move(text));
  }
  // The mark is cleared before the value is read. A post landing in between sets it again, so the
  // next drain may repeat a period but does not lose one.
  if (timerPosted_.exchange(false)) batch.timerPeriod = timerPeriod_.load();
  if (startButtonsPosted_.exchange(false)) batch.startButtonsEnabled = startButtonsEnabled_.load();
  batch.listChanged = listChanged_.exchange(false);
  return batch;
}

}  // namespace qorvex
