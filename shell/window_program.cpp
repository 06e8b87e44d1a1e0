#include "shell/window_program.h"

#include <utility>

#include "collect/partitioner.h"

namespace qorvex {

void WindowCore::Start(FrontEnd& window, SiteConfig site, Fetcher fetcher,
                       const FetchSettings& fetchSettings) {
  // The engine talks to the session, which adds what the harvest's failures mean and hands
  // everything on to the window.
  session_ = std::make_unique<WindowSession>(window, table_);
  // The workers run below the window's thread: a window that redraws late looks frozen.
  engine_ = std::make_unique<Engine>(table_, *session_, std::move(site), std::move(fetcher),
                                     fetchSettings, BackgroundThreadStarter());
  session_->Attach(*engine_);
  engine_->SetTimeoutSeconds(TimeoutFromBox(window.BoxText(EditBox::Timeout)));
}

void WindowCore::Stop() {
  engine_.reset();
  session_.reset();
}

WindowProgram::WindowProgram(WindowSession& session, ResultTable& table, JournalRequest request,
                             WindowProgramHooks hooks) {
  if (hooks.tellLater) {
    request.stateListener = [tellLater = hooks.tellLater](bool behind, const std::string& reason) {
      tellLater(JournalStateMessage(behind, reason));
    };
  }
  JournalSession opened = OpenJournalSession(table, request);
  if (!opened.journal) {
    if (hooks.tellNow) {
      hooks.tellNow(opened.problem + "\n该文件保持原样，表格不会被保存。");
    }
    return;
  }
  // Which journal was resumed is news, not a question: it does not hold the window up.
  if (!opened.notice.empty()) {
    if (hooks.tellLater) {
      hooks.tellLater(opened.notice);
    } else if (hooks.tellNow) {
      hooks.tellNow(opened.notice);
    }
  }
  journal_ = std::move(opened.journal);
  // Opening says whether it attached the journal to fill the table (a named or a resumed
  // journal); the command line is not asked again, so the two cannot disagree.
  restored_ = opened.restored;
  if (restored_ && hooks.showRestored) hooks.showRestored(journal_->SearchKeys());
  // The searches a table came from name its export; each new one is recorded.
  session.OnSearchStarted([journal = journal_.get()](const SearchKey& search) {
    journal->SetProgress(search, SearchProgress::Started);
  });
}

WindowProgram::~WindowProgram() = default;

void WindowProgram::Finish() {
  if (journal_) journal_->Flush();
}

}  // namespace qorvex
