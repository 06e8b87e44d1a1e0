// A window's session over the collection core: what its buttons do besides calling the engine,
// and what the engine's messages and questions say once the harvest's failures are known. It is
// the engine's front end and hands everything on to the window's own front end, which only
// draws. The Qt window and a Win32 window both sit on it.
//
// Threads: the button methods, CheckSettled and ShowRestoredTable run on the window's thread;
// the FrontEnd methods are called as the FrontEnd interface says.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "collect/engine.h"
#include "collect/front_end.h"
#include "results/journal.h"
#include "results/result_table.h"
#include "shell/export_record.h"

namespace qorvex {

class WindowSession final : public FrontEnd {
 public:
  /// window draws; table is the window's table. Both outlive the session.
  WindowSession(FrontEnd& window, ResultTable& table);
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  /// The engine built over this session; once, before any button is pressed. It keeps the
  /// addresses of failed pages, for the failure list.
  void Attach(Engine& engine);
  /// Called with each company search the user starts (its key as typed), after it started.
  void OnSearchStarted(std::function<void(const SearchKey&)> started);
  /// The window's journal (null for none), which outlives the session or is detached first
  /// with null. keptRows: rows never exported that the file holds besides the table (the user
  /// did not bring them back); the clear that starts a new search or 清空全部 would empty the
  /// file, so it asks first. A journal that says its rows were exported makes the table's rows
  /// count as exported.
  void AttachJournal(Journal* journal, int keptRows);
  /// Asks whether to bring back rows never exported from the last session's journal (Yes brings
  /// them back); lastTime: a No will not be asked about again.
  bool AskRestore(int rows, bool lastTime);

  // The buttons. The three that discard rows never exported ask first (Yes goes on).
  void StartCompanySearch();
  void StartDetailCollection();
  void Stop();
  void DeleteAllRows();
  void ClearDetails();
  void ExportCsv();

  /// The table was brought back from a journal that records these searches.
  void ShowRestoredTable(const std::vector<SearchKey>& searches);
  /// To be called every few hundred milliseconds: once a run that ended by itself has settled
  /// (no run, no thread of the engine left), tells about failed pages that no message or
  /// question of that run has named.
  void CheckSettled();

  // FrontEnd: handed on to the window, with what the harvest's failures add.
  void SetPanelText(int panel, const Text& text) override;
  void SetTimerPeriod(int milliseconds) override;
  int TimerPeriod() const override;
  void SetStartButtonsEnabled(bool enabled) override;
  void RunPhaseChanged(RunPhase phase) override;
  Text BoxText(EditBox box) const override;
  bool IsTicked(CheckBox box) const override;
  void ShowMessage(Notice notice, const Text& text, const Text& title) override;
  bool AskYesNo(Question question, const Text& text, const Text& title, Owner owner) override;
  std::optional<SaveChoice> AskSavePath(const Text& proposedName,
                                        const std::string& folder) override;
  void ShowWriteFailure(const SaveChoice& choice, const std::string& reason) override;
  void ExportWritten(const SaveChoice& choice) override;
  RowId SelectedRowId() const override;
  void OpenUrl(const std::string& url) override;

 private:
  bool MayDiscard(Discard discard);
  void NewHarvest();

  FrontEnd& window_;
  ResultTable& table_;
  Engine* engine_ = nullptr;
  std::function<void(const SearchKey&)> searchStarted_;

  ExportRecord exported_;
  // The journal, guarded because exports end on workers; the rows it keeps besides the table.
  std::mutex journalMutex_;
  Journal* journal_ = nullptr;
  std::atomic<int> keptRows_{0};
  // The rows as each save dialog found them, by the ticket of its choice, until the export to
  // that choice is written or fails. Exports from several threads, or one after another on one
  // thread, each find their own rows.
  std::mutex pendingMutex_;
  uint64_t lastTicket_ = 0;
  std::map<uint64_t, ExportedRows> pendingExports_;

  // The last panel shows the run's starting text and no running time yet.
  std::atomic<bool> startingShown_{false};
  // The user pressed 停止 since the last start: the run's end is no surprise.
  std::atomic<bool> userStopped_{false};
  // A run ended by itself and has not been looked at since.
  std::atomic<bool> settlePending_{false};
  // Failed pages already named to the user in this harvest.
  std::atomic<int64_t> reportedFailures_{0};
};

}  // namespace qorvex
