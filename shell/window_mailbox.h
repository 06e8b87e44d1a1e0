// What worker threads ask of a window, handed to its GUI thread in batches: panel texts, the
// clock's period, the start buttons and changes of the table go in from any thread; the box
// texts and check boxes go the other way. No toolkit code here: a window gives one hook that
// wakes its GUI thread, and on the GUI thread drains the box and draws what the batch says.
//
// Threads: the Post methods, TimerPeriod, BoxText and IsTicked from any thread, never waiting for
// the GUI thread; Note, ShowPanelNow and Drain on the GUI thread only.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "collect/front_end.h"
#include "text/text.h"

namespace qorvex {

inline constexpr int kPanelCount = 10;
inline constexpr int kEditBoxCount = 5;
inline constexpr int kCheckBoxCount = 11;

/// How long a window lets posts gather after a wake-up before it drains them: 50 workers write
/// nine panels each after every company, which one drain then draws once.
inline constexpr int kMailboxGatherMs = 25;

class WindowMailbox {
 public:
  /// What the window shows when it opens: panels, box texts (code page 936), check boxes.
  struct Opening {
    std::array<Text, kPanelCount> panels;
    std::array<Text, kEditBoxCount> boxes;
    std::array<bool, kCheckBoxCount> ticked{};
  };

  /// What changed since the last drain, for the GUI thread to draw.
  struct Batch {
    /// Panels whose text differs from what the window shows, with their new text.
    std::vector<std::pair<int, Text>> panels;
    std::optional<int> timerPeriod;
    std::optional<bool> startButtonsEnabled;
    /// The table changed: the list is to catch up.
    bool listChanged = false;

    bool Empty() const {
      return panels.empty() && !timerPeriod && !startButtonsEnabled && !listChanged;
    }
  };

  /// wake is called on the posting thread with the first post after a drain, and not again
  /// until the next drain: it must only ask the GUI thread to drain, and never wait for it.
  WindowMailbox(const Opening& opening, std::function<void()> wake);
  WindowMailbox(const WindowMailbox&) = delete;
  WindowMailbox& operator=(const WindowMailbox&) = delete;

  /// A panel's new text (0..9; other indices are ignored). The latest post of a panel wins.
  void PostPanelText(int panel, const Text& text);
  /// The clock's period (0 stops it); TimerPeriod reads it back at once.
  void PostTimerPeriod(int milliseconds);
  int TimerPeriod() const { return timerPeriod_.load(); }
  /// Both start buttons' state.
  void PostStartButtonsEnabled(bool enabled);
  /// The table changed (the table's change callback).
  void PostListChanged();

  /// The box's text as the GUI thread last noted it.
  Text BoxText(EditBox box) const;
  bool IsTicked(CheckBox box) const;
  /// The GUI thread notes a box's new text or a check box's new state.
  void NoteBoxText(EditBox box, Text text);
  void NoteTicked(CheckBox box, bool ticked);

  /// A panel written on the GUI thread itself, newer than any post of it still in the box. True
  /// when the window must draw it: its text differs from what the panel shows.
  bool ShowPanelNow(int panel, const Text& text);

  /// Takes everything posted since the last drain. Panels are in index order; a panel posted
  /// with the text it already shows is left out.
  Batch Drain();

 private:
  // One lock a panel, so that 50 workers writing nine panels each seldom meet, nor meet the
  // GUI thread.
  struct PendingPanel {
    std::mutex mutex;
    Text text;
    bool dirty = false;
  };

  void Wake();

  const std::function<void()> wake_;
  std::atomic<bool> wakePending_{false};

  std::array<PendingPanel, kPanelCount> pending_;
  std::array<Text, kPanelCount> shown_;  // GUI thread only

  std::atomic<int> timerPeriod_{0};
  std::atomic<bool> timerPosted_{false};
  std::atomic<bool> startButtonsEnabled_{true};
  std::atomic<bool> startButtonsPosted_{false};
  std::atomic<bool> listChanged_{false};

  mutable std::mutex boxMutex_;
  std::array<Text, kEditBoxCount> boxes_;
  std::array<std::atomic<bool>, kCheckBoxCount> ticked_{};
};

}  // namespace qorvex
