#include "shell/window_session.h"

#include <chrono>
#include <utility>

#include "shell/failure_report.h"
#include "shell/restored_table.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

// The core's texts that the session recognises (code page 936).
const Text kStarting = "\xD5\xFD\xD4\xDA\xBF\xAA\xCA\xBC";                  // 正在开始
const Text kNoResult = "\xC3\xBB\xD3\xD0\xB2\xC9\xBC\xAF\xBD\xE1\xB9\xFB";  // 没有采集结果
const Text kResultTitle = "\xBD\xE1\xB9\xFB";                               // 结果
const Text kExportTitle = "\xB5\xBC\xB3\xF6";                               // 导出
const Text kQuestionTitle = "\xCC\xE1\xCA\xBE";                             // 提示
// 采集公司已完成\r\n是否开始采集信息
const Text kSearchDone =
    "\xB2\xC9\xBC\xAF\xB9\xAB\xCB\xBE\xD2\xD1\xCD\xEA\xB3\xC9\r\n"
    "\xCA\xC7\xB7\xF1\xBF\xAA\xCA\xBC\xB2\xC9\xBC\xAF\xD0\xC5\xCF\xA2";
// 采集信息已完成\r\n是否导出
const Text kDetailDone =
    "\xB2\xC9\xBC\xAF\xD0\xC5\xCF\xA2\xD2\xD1\xCD\xEA\xB3\xC9\r\n"
    "\xCA\xC7\xB7\xF1\xB5\xBC\xB3\xF6";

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

bool WindowSession::MayDiscard(Discard discard) {
  const int rows = exported_.Unexported(table_, discard);
  return rows == 0 ||
         window_.AskYesNo(DiscardQuestion(discard, rows), kQuestionTitle, Owner::MainWindow);
}

void WindowSession::StartCompanySearch() {
  if (!engine_->Idle() || !MayDiscard(Discard::NewSearch)) return;
  NewHarvest();
  exported_.Clear();
  engine_->StartCompanySearch();
  if (searchStarted_ && !engine_->Idle()) {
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
  window_.ShowMessage(FailureSummary(counts), kResultTitle);
}

void WindowSession::SetPanelText(int panel, const Text& text) {
  if (panel == 9) startingShown_.store(text == kStarting);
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
  if (!enabled) return;
  // A stop. A run that ended before its first item (a search without pages) has no running
  // time yet; it freezes the time it took, as every stopped run shows its time.
  if (startingShown_.exchange(false) && engine_ != nullptr) {
    window_.SetPanelText(9, engine_->ElapsedText());
  }
  if (!userStopped_.load()) settlePending_.store(true);
}

Text WindowSession::BoxText(EditBox box) const {
  return window_.BoxText(box);
}

bool WindowSession::IsTicked(CheckBox box) const {
  return window_.IsTicked(box);
}

void WindowSession::ShowMessage(const Text& text, const Text& title) {
  if (text == kNoResult && engine_ != nullptr) {
    const FailureCounts counts = engine_->Failures().Counts();
    // Not one search page arrived: the site is down or unreachable, which is not an empty result.
    if (counts.SiteUnreachable()) {
      reportedFailures_.store(counts.Total());
      window_.ShowMessage(SiteUnreachableText(counts), title);
      return;
    }
  }
  window_.ShowMessage(text, title);
}

bool WindowSession::AskYesNo(const Text& text, const Text& title, Owner owner) {
  if ((text == kSearchDone || text == kDetailDone) && engine_ != nullptr) {
    const FailureCounts counts = engine_->Failures().Counts();
    reportedFailures_.store(counts.Total());
    return window_.AskYesNo(WithFailureSummary(text, counts), title, owner);
  }
  return window_.AskYesNo(text, title, owner);
}

std::optional<SaveChoice> WindowSession::AskSavePath(const Text& proposedName,
                                                     const std::string& folder) {
  // Taken before the dialog: rows that arrive while it is open are not in what is written.
  ExportedRows rows = ExportRecord::Take(table_);
  std::optional<SaveChoice> choice = window_.AskSavePath(proposedName, folder);
  if (choice) {
    std::lock_guard lock(pendingMutex_);
    pendingExports_[std::this_thread::get_id()] = std::move(rows);
  }
  return choice;
}

void WindowSession::ShowWriteFailure(const std::string& reason) {
  {
    std::lock_guard lock(pendingMutex_);
    pendingExports_.erase(std::this_thread::get_id());
  }
  window_.ShowWriteFailure(reason);
}

void WindowSession::ExportWritten(const std::string& path) {
  ExportedRows rows;
  {
    std::lock_guard lock(pendingMutex_);
    const auto pending = pendingExports_.find(std::this_thread::get_id());
    if (pending != pendingExports_.end()) {
      rows = std::move(pending->second);
      pendingExports_.erase(pending);
    }
  }
  exported_.Exported(rows);
  window_.ExportWritten(path);
  if (engine_ == nullptr) return;
  // The harvest's failed pages go beside the file, in the command line's --failures format.
  const std::vector<FailedFetch> failures = engine_->Failures().Failures();
  if (failures.empty()) return;
  const std::string listPath = FailureListPathFor(path);
  const std::string problem = WriteFailureList(listPath, failures);
  window_.ShowMessage(
      Utf8ToAnsi(problem.empty() ? "失败页列表已保存：" + listPath
                                 : "无法保存失败页列表 " + listPath + "：" + problem),
      kExportTitle);
}

RowId WindowSession::SelectedRowId() const {
  return window_.SelectedRowId();
}

void WindowSession::OpenUrl(const std::string& url) {
  window_.OpenUrl(url);
}

}  // namespace qorvex
