#include "shell/window_session.h"

#include <chrono>
#include <utility>

#include "collect/messages.h"
#include "shell/failure_report.h"
#include "shell/restored_table.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

using messages::kExportTitle;
using messages::kResultTitle;
const Text kQuestionTitle = "\xCC\xE1\xCA\xBE";  // 提示

}  // namespace

WindowSession::WindowSession(FrontEnd& window, ResultTable& table)
    : window_(window), table_(table) {}

void WindowSession::Attach(Engine& engine) {
  engine_ = &engine;
  engine.Failures().KeepFailures();
}

void WindowSession::OnSearchStarted(std::function<void(const SearchKey&)> started) {
  searchStarted_ = std::move(started);
}

// Each start by the user begins a harvest of its own: its failures are counted afresh.
void WindowSession::NewHarvest() {
  engine_->Failures().Clear();
  reportedFailures_.store(0);
  userStopped_.store(false);
  settlePending_.store(false);
}

void WindowSession::AttachJournal(Journal* journal, int keptRows) {
  std::lock_guard lock(journalMutex_);
  journal_ = journal;
  keptRows_.store(journal ? keptRows : 0);
  if (journal && journal->Exported()) exported_.Exported(ExportRecord::Take(table_));
}

bool WindowSession::AskRestore(int rows, bool lastTime) {
  return window_.AskYesNo(Question::Restore, RestoreQuestion(rows, lastTime), kQuestionTitle,
                          Owner::MainWindow);
}

bool WindowSession::MayDiscard(Discard discard) {
  const int rows = exported_.Unexported(table_, discard);
  if (rows > 0) {
    return window_.AskYesNo(Question::Discard, DiscardQuestion(discard, rows), kQuestionTitle,
                            Owner::MainWindow);
  }
  // The journal's rows from before go with the table's first clear.
  const int kept = discard == Discard::Details ? 0 : keptRows_.load();
  return kept == 0 || window_.AskYesNo(Question::Discard, KeptRowsQuestion(discard, kept),
                                       kQuestionTitle, Owner::MainWindow);
}

void WindowSession::StartCompanySearch() {
  if (!engine_->Idle() || !MayDiscard(Discard::NewSearch)) return;
  NewHarvest();
  exported_.Clear();
  const bool started = engine_->StartCompanySearch();
  keptRows_.store(0);
  // Whether it began, not whether it still runs: a search of a site that fails at once may be
  // over already, and it is still this table's search.
  if (searchStarted_ && started) {
    searchStarted_({BoxText(EditBox::Keyword), BoxText(EditBox::Area), BoxText(EditBox::Filter)});
  }
}

void WindowSession::StartDetailCollection() {
  // Over an empty table the engine does nothing, and the last harvest's failures stand.
  if (!engine_->Idle() || table_.RowCount() == 0) return;
  NewHarvest();
  engine_->StartDetailCollection();
}

void WindowSession::Stop() {
  userStopped_.store(true);
  engine_->StopRun();
}

void WindowSession::DeleteAllRows() {
  if (!MayDiscard(Discard::AllRows)) return;
  engine_->DeleteAllRows();
  exported_.Clear();
  keptRows_.store(0);
}

void WindowSession::ClearDetails() {
  if (!MayDiscard(Discard::Details)) return;
  engine_->ClearDetails();
}

void WindowSession::ExportCsv() {
  engine_->ExportCsv();
}

void WindowSession::ShowRestoredTable(const std::vector<SearchKey>& searches) {
  const RestoredSettings settings = SettingsOfSearches(searches);
  engine_->ShowRestoredTable(settings.keyword, settings.area, settings.filterText,
                             CountersOfTable(table_));
}

void WindowSession::CheckSettled() {
  if (!settlePending_.load() || engine_ == nullptr) return;
  // A question still open, a chained run or late items: not settled yet.
  if (!engine_->Idle() || !engine_->WaitForQuiet(std::chrono::milliseconds(0))) return;
  settlePending_.store(false);
  const FailureCounts counts = engine_->Failures().Counts();
  if (counts.Total() <= reportedFailures_.load()) return;
  reportedFailures_.store(counts.Total());
  window_.ShowMessage(Notice::FailureSummary, FailureSummary(counts), Text(kResultTitle));
}

void WindowSession::SetPanelText(int panel, const Text& text) {
  // Any text replaces what the last panel showed; a start's own text is followed by its
  // Starting phase, which marks it again.
  if (panel == 9) startingShown_.store(false);
  window_.SetPanelText(panel, text);
}

void WindowSession::SetTimerPeriod(int milliseconds) {
  window_.SetTimerPeriod(milliseconds);
}

int WindowSession::TimerPeriod() const {
  return window_.TimerPeriod();
}

void WindowSession::SetStartButtonsEnabled(bool enabled) {
  window_.SetStartButtonsEnabled(enabled);
}

void WindowSession::RunPhaseChanged(RunPhase phase) {
  if (phase == RunPhase::Starting) {
    startingShown_.store(true);
  } else {
    // A run that ended before its first item (a search without pages) has no running time
    // yet; it freezes the time it took, as every stopped run shows its time.
    if (startingShown_.exchange(false) && engine_ != nullptr) {
      window_.SetPanelText(9, engine_->ElapsedText());
    }
    if (!userStopped_.load()) settlePending_.store(true);
  }
  window_.RunPhaseChanged(phase);
}

Text WindowSession::BoxText(EditBox box) const {
  return window_.BoxText(box);
}

bool WindowSession::IsTicked(CheckBox box) const {
  return window_.IsTicked(box);
}

void WindowSession::ShowMessage(Notice notice, const Text& text, const Text& title) {
  if (notice == Notice::NoResult && engine_ != nullptr) {
    const FailureCounts counts = engine_->Failures().Counts();
    // Not one search page arrived: the site is down or unreachable, which is not an empty result.
    if (counts.SiteUnreachable()) {
      reportedFailures_.store(counts.Total());
      window_.ShowMessage(Notice::SiteUnreachable, SiteUnreachableText(counts), title);
      return;
    }
  }
  window_.ShowMessage(notice, text, title);
}

bool WindowSession::AskYesNo(Question question, const Text& text, const Text& title, Owner owner) {
  // The questions that end a run name the run's failed pages.
  const bool endOfRun = question == Question::StartDetails || question == Question::Export;
  if (endOfRun && engine_ != nullptr) {
    const FailureCounts counts = engine_->Failures().Counts();
    reportedFailures_.store(counts.Total());
    return window_.AskYesNo(question, WithFailureSummary(text, counts), title, owner);
  }
  return window_.AskYesNo(question, text, title, owner);
}

std::optional<SaveChoice> WindowSession::AskSavePath(const Text& proposedName,
                                                     const std::string& folder) {
  // Taken before the dialog: rows that arrive while it is open are not in what is written.
  ExportedRows rows = ExportRecord::Take(table_);
  std::optional<SaveChoice> choice = window_.AskSavePath(proposedName, folder);
  if (choice) {
    std::lock_guard lock(pendingMutex_);
    choice->ticket = ++lastTicket_;
    pendingExports_[choice->ticket] = std::move(rows);
  }
  return choice;
}

void WindowSession::ShowWriteFailure(const SaveChoice& choice, const std::string& reason) {
  {
    std::lock_guard lock(pendingMutex_);
    pendingExports_.erase(choice.ticket);
  }
  window_.ShowWriteFailure(choice, reason);
}

void WindowSession::ExportWritten(const SaveChoice& choice) {
  ExportedRows rows;
  {
    std::lock_guard lock(pendingMutex_);
    const auto pending = pendingExports_.find(choice.ticket);
    if (pending != pendingExports_.end()) {
      rows = std::move(pending->second);
      pendingExports_.erase(pending);
    }
  }
  exported_.Exported(rows);
  {
    // The file learns it too, unless the table changed since the dialog took the rows.
    std::lock_guard lock(journalMutex_);
    if (Journal* journal = journal_) {
      table_.IfUnchangedSince(rows.tableStamp, [journal] { journal->MarkExported(); });
    }
  }
  window_.ExportWritten(choice);
  const std::string& path = choice.path;
  if (engine_ == nullptr) return;
  // The harvest's failed pages go beside the file, in the command line's --failures format.
  const std::vector<FailedFetch> failures = engine_->Failures().Failures();
  if (failures.empty()) return;
  const std::string listPath = FailureListPathFor(path);
  const std::string problem = WriteFailureList(listPath, failures);
  window_.ShowMessage(
      Notice::FailureList,
      Utf8ToAnsi(problem.empty() ? "失败页列表已保存：" + listPath
                                 : "无法保存失败页列表 " + listPath + "：" + problem),
      Text(kExportTitle));
}

RowId WindowSession::SelectedRowId() const {
  return window_.SelectedRowId();
}

void WindowSession::OpenUrl(const std::string& url) {
  window_.OpenUrl(url);
}

}  // namespace qorvex
