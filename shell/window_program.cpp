#include "shell/window_program.h"

#include <chrono>
#include <utility>

#include "collect/front_options.h"
#include "collect/partitioner.h"

namespace qorvex {

void WindowCore::Start(FrontEnd& window, SiteConfig site, Fetcher fetcher,
                       const FetchSettings& fetchSettings) {
  window_ = &window;
  fetcher_ = std::move(fetcher);
  fetchSettings_ = fetchSettings;
  // The engine talks to the session, which adds what the harvest's failures mean and hands
  // everything on to the window.
  session_ = std::make_unique<WindowSession>(window, table_);
  BuildEngine(std::move(site));
}

void WindowCore::BuildEngine(SiteConfig site) {
  // The workers run below the window's thread: a window that redraws late looks frozen.
  engine_ = std::make_unique<Engine>(table_, *session_, std::move(site), fetcher_, fetchSettings_,
                                     BackgroundThreadStarter());
  session_->Attach(*engine_);
  engine_->SetTimeoutSeconds(TimeoutFromBox(window_->BoxText(EditBox::Timeout)));
}

bool WindowCore::UseSite(SiteConfig site) {
  if (!engine_ || !engine_->Idle() || !engine_->WaitForQuiet(std::chrono::milliseconds(0))) {
    return false;
  }
  engine_.reset();
  BuildEngine(std::move(site));
  return true;
}

void WindowCore::Stop() {
  engine_.reset();
  session_.reset();
}

WindowProgram::WindowProgram(WindowSession& session, ResultTable& table, JournalRequest request,
                             WindowProgramHooks hooks)
    : session_(session), site_(request.site) {
  if (hooks.tellLater) {
    request.stateListener = [tellLater = hooks.tellLater](bool behind, const std::string& reason) {
      tellLater(JournalStateMessage(behind, reason));
    };
  }
  if (!request.askRestore) {
    request.askRestore = [&session](int rows, bool lastTime) {
      return session.AskRestore(rows, lastTime);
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
  // Rows brought back are searched and fetched further on the site they came from.
  if (opened.site && !SameSite(*opened.site, site_)) {
    site_ = *opened.site;
    if (hooks.useSite) hooks.useSite(site_);
  }
  // Rows brought back from a file that did not say their site are taken to be this window's,
  // once, as the command line records what shapes the rows it resumes; not rows of the first
  // format, which nothing can tell apart.
  if (restored_ && !journal_->RowsFromFirstFormat() && !SiteOfSettings(journal_->Settings())) {
    for (const auto& [name, value] : SiteAsSettings(site_))
      journal_->SetSetting(name, value);
  }
  session.AttachJournal(journal_.get(), opened.keptRows);
  if (restored_ && hooks.showRestored) hooks.showRestored(journal_->SearchKeys());
  // The searches a table came from name its export; each new one is recorded, after the site
  // of its rows (a search starts with a clear, which forgets the settings).
  session.OnSearchStarted([journal = journal_.get(), site = site_](const SearchKey& search) {
    for (const auto& [name, value] : SiteAsSettings(site))
      journal->SetSetting(name, value);
    journal->SetProgress(search, SearchProgress::Started);
  });
}

WindowProgram::~WindowProgram() {
  if (!journal_) return;
  session_.OnSearchStarted(nullptr);
  session_.AttachJournal(nullptr, 0);
}

void WindowProgram::Finish() {
  if (journal_) journal_->Flush();
}

}  // namespace qorvex
