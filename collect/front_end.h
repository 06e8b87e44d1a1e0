// What the collection core needs of a window: status panels, the elapsed-time timer, the two
// start buttons, the boxes and check boxes, the questions and the save path. The Qt window
// implements it by handing everything to its GUI thread, the command-line front end by plain
// code, tests by fakes.
//
// Every question, message and run phase comes with its kind (Question, Notice, RunPhase): a front
// end decides what happened by the kind, never by the wording, which lives in messages.h only.
//
// Threads: unless a method says otherwise it is called from any thread (workers, run threads,
// the short-lived threads of StopRun, the GUI thread) and must return at once without waiting
// for the GUI. The questions and the save path block only the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "results/export.h"
#include "results/result_table.h"
#include "text/text.h"

namespace qorvex {

/// The window's edit boxes that the runs read.
enum class EditBox { Keyword, Area, Filter, Threads, Timeout };

/// The window's check boxes; "ticked" means state 1.
enum class CheckBox {
  RequireContact,  // 选择框_联系人
  RequireMobile,   // 选择框_手机
  RequirePhone,    // 选择框_电话
  RequireFax,      // 选择框_传真
  RequireEmail,    // 选择框_邮箱
  RequireQQ,       // 选择框_QQ
  RequireAddress,  // 选择框_地址
  ConfirmDetails,  // 选择框_采集确认
  ExportPrompt,    // 选择框_导出提示
  NumberSwap,      // 选择框_手机电话识别
  StrongMobile,    // 选择框_手机号强过滤
};

/// How a question relates to the main window.
enum class Owner { MainWindow, None };

/// Which Yes/No question is asked.
enum class Question {
  StartDetails,  // a company search has completed: start detail collection?
  Export,        // a detail collection has completed: export the table?
  Discard,       // a button would discard rows that no export holds: go on?
  Restore,       // the last session left rows never exported: bring them back?
  SiteRefusing,  // pages came back refused several times in a row: wait for the site and go on?
};

/// Which message with an OK button is shown.
enum class Notice {
  NoResult,         // the search found no result page
  SiteUnreachable,  // not one search page could be fetched (said instead of NoResult)
  ExportNotes,      // an export was written, with something the user should know about it
  FailureList,      // where the list of failed pages beside an export went, or why it did not
  FailureSummary,   // the failed pages of a run that ended by itself, not named before
};

/// The moments of a run that a front end is told about.
enum class RunPhase {
  Starting,  // a run has begun: the last panel shows its starting text, no running time yet
  Stopped,   // the run is at rest again (the stop button, its completion, or a late item)
};

/// The save dialog's answer: the confirmed path (UTF-8) and the format that the chosen filter or
/// the typed name's ending picked.
struct SaveChoice {
  std::string path;
  ExportFormat format = ExportFormat::Csv;
  /// Chosen by the front end that answers, and handed back unchanged with the export's result
  /// (ExportWritten or ShowWriteFailure), so that it knows which of its save choices that result
  /// belongs to, however many exports are under way on whichever threads. 0 when it has no use
  /// for it.
  uint64_t ticket = 0;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  /// Writes one status panel (0..9; other indices are ignored). Cheap; never blocks.
  virtual void SetPanelText(int panel, const Text& text) = 0;
  /// Sets the elapsed-time timer's period in milliseconds (0 stops it).
  virtual void SetTimerPeriod(int milliseconds) = 0;
  virtual int TimerPeriod() const = 0;
  /// Enables or disables both start buttons.
  virtual void SetStartButtonsEnabled(bool enabled) = 0;
  /// A run has reached this phase: Starting right after its starting text has been written into
  /// the last panel, Stopped right after a stop has enabled the start buttons (every stop, also
  /// one at rest). Nothing to do by default.
  virtual void RunPhaseChanged(RunPhase phase) { (void)phase; }

  /// The box's text as it stands now (code page 936).
  virtual Text BoxText(EditBox box) const = 0;
  /// Whether the check box is ticked now.
  virtual bool IsTicked(CheckBox box) const = 0;

  /// A message with an OK button and no owner window. Blocks the calling thread only.
  virtual void ShowMessage(Notice notice, const Text& text, const Text& title) = 0;
  /// A Yes/No question with the question icon; true for Yes. Blocks the calling thread only;
  /// Owner::MainWindow makes it modal to the window.
  virtual bool AskYesNo(Question question, const Text& text, const Text& title, Owner owner) = 0;
  /// The save dialog: proposed file name (code page 936) and initial folder (UTF-8, may be
  /// empty). Returns the confirmed path and format, or nothing when cancelled.
  virtual std::optional<SaveChoice> AskSavePath(const Text& proposedName,
                                                const std::string& folder) = 0;
  /// Reports that the export to choice could not be written (reason in UTF-8).
  virtual void ShowWriteFailure(const SaveChoice& choice, const std::string& reason) = 0;
  /// The export to choice has been written in full. Nothing to do by default.
  virtual void ExportWritten(const SaveChoice& choice) { (void)choice; }

  /// The id of the table row that the list shows selected, or 0 when none is. Called on the GUI
  /// thread.
  virtual RowId SelectedRowId() const = 0;
  /// Opens an address (UTF-8) in the default browser. Called on the GUI thread.
  virtual void OpenUrl(const std::string& url) = 0;
};

}  // namespace qorvex
