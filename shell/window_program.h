// A window program's life around its window, once for every toolkit: the collection core under
// the window (its table, the session and the engine), the window's journal opened and attached
// to the table, a restored table shown, each company search recorded, and what the last moments
// changed flushed at the end. Each window and each main() keep only their toolkit's own steps.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/engine.h"
#include "results/journal.h"
#include "results/result_table.h"
#include "shell/journal_session.h"
#include "shell/window_session.h"

namespace qorvex {

/// The collection core under one window: the table, the session over the window's own front end
/// and the engine over the session. A window keeps one as a member and starts it before any of
/// its handlers can run.
class WindowCore {
 public:
  WindowCore() = default;
  ~WindowCore() { Stop(); }
  WindowCore(const WindowCore&) = delete;
  WindowCore& operator=(const WindowCore&) = delete;

  /// Builds the session over window and the engine over the session, once; the engine's time
  /// limit is read from the window's timeout box.
  void Start(FrontEnd& window, SiteConfig site, Fetcher fetcher,
             const FetchSettings& fetchSettings);
  /// Stops the runs' workers, which call the session and the window, and drops the engine and
  /// the session. The window calls it before any of its own parts goes.
  void Stop();
  /// The runs go to this site from now on: a new engine over the same session, table and
  /// fetcher. Only at rest with no thread of the engine left (false otherwise, nothing changed);
  /// on the window's thread, as before any run when a journal brings back another site's rows.
  bool UseSite(SiteConfig site);

  ResultTable& table() { return table_; }
  WindowSession& session() { return *session_; }
  Engine& engine() { return *engine_; }

 private:
  void BuildEngine(SiteConfig site);

  ResultTable table_;
  FrontEnd* window_ = nullptr;
  Fetcher fetcher_;
  FetchSettings fetchSettings_;
  std::unique_ptr<WindowSession> session_;
  std::unique_ptr<Engine> engine_;
};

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
  /// The rows brought back come from this site, other than the one the window was started
  /// with: the window's runs and company pages go there from now on (WindowCore::UseSite; GUI
  /// thread, before showRestored).
  std::function<void(const SiteConfig& site)> useSite;
};

class WindowProgram {
 public:
  /// Opens the journal the request names for the window's table, on the window's thread once
  /// the window is shown; a question whether to bring back the last session's rows is asked
  /// through the session. The table counts as restored when opening filled it from the file.
  /// The journal records the site of the window's rows, so that they are never mixed with
  /// another site's and a later session can bring them back without being told the site.
  WindowProgram(WindowSession& session, ResultTable& table, JournalRequest request,
                WindowProgramHooks hooks);
  ~WindowProgram();
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;

  /// The journal, or null when nothing is journaled.
  Journal* journal() const { return journal_.get(); }
  bool Restored() const { return restored_; }
  /// The site the window's rows come from: the request's, or the one the restored rows came from.
  const SiteConfig& Site() const { return site_; }

  /// After the message loop: what the last moments changed reaches the file. The process then
  /// ends without waiting for any thread.
  void Finish();

 private:
  WindowSession& session_;
  std::unique_ptr<Journal> journal_;
  bool restored_ = false;
  SiteConfig site_;
};

}  // namespace qorvex
