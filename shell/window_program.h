// A window program's life around its window, once for every toolkit: the window's journal opened
// and attached to its table, a restored table shown, each company search recorded, and what the
// last moments changed flushed at the end. Each main() keeps only its toolkit's own steps.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "results/journal.h"
#include "results/result_table.h"
#include "shell/journal_session.h"
#include "shell/window_session.h"

namespace qorvex {

/// What the program needs of its window besides the session.
struct WindowProgramHooks {
  /// Shows text (UTF-8) at once, modal to the window: the journal cannot be used.
  std::function<void(const std::string& text)> tellNow;
  /// Shows text (UTF-8) from any thread without holding the caller up: which journal was
  /// resumed, a journal that falls behind or catches up.
  std::function<void(const std::string& text)> tellLater;
  /// The table was filled from the journal, which records these searches: the window shows the
  /// table as the session describes it (GUI thread).
  std::function<void(const std::vector<SearchKey>& searches)> showRestored;
};

class WindowProgram {
 public:
  /// Opens the journal the request names for the window's table, on the window's thread once
  /// the window is shown. The table counts as restored when opening filled it from the file.
  WindowProgram(WindowSession& session, ResultTable& table, JournalRequest request,
                WindowProgramHooks hooks);
  ~WindowProgram();
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;

  /// The journal, or null when nothing is journaled.
  Journal* journal() const { return journal_.get(); }
  bool Restored() const { return restored_; }

  /// After the message loop: what the last moments changed reaches the file. The process then
  /// ends without waiting for any thread.
  void Finish();

 private:
  std::unique_ptr<Journal> journal_;
  bool restored_ = false;
};

}  // namespace qorvex
