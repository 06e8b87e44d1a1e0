// The core's front end on a command line: the boxes hold the options, questions answer
// themselves as a script would, and the outcome of the run is recorded for main to report.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "collect/front_end.h"

namespace qorvex::cli {

/// What the run left behind, copied out at one moment.
struct RunOutcome {
  bool noResult = false;  // the core said the search found no result (Notice::NoResult)
  bool savePathAsked = false;
  std::string savePath;  // UTF-8, as handed to the core
  std::optional<std::string> writeFailure;
  std::vector<std::string> notices;  // other messages of the core, UTF-8
  int detailsQuestions = 0;
  int exportQuestions = 0;
  int starts = 0;  // run starts seen (RunPhase::Starting)
  /// The site refused pages too often in a row and the run was stopped (the question answered
  /// No); refusingText is the question (UTF-8).
  bool refusing = false;
  std::string refusingText;
};

/// Every method may be called from any thread; none blocks on anything but a short lock.
class CliFrontEnd final : public FrontEnd {
 public:
  explicit CliFrontEnd(CliOptions options);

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
  RowId SelectedRowId() const override { return 0; }
  void OpenUrl(const std::string&) override {}

  /// The ten panels as they stand, in code page 936.
  std::array<Text, 10> Panels() const;
  RunOutcome Outcome() const;

 private:
  // The boxes, converted once; never written after construction.
  const CliOptions options_;
  const Text keyword_;
  const Text area_;
  const Text exclude_;

  mutable std::mutex mutex_;
  std::array<Text, 10> panels_;
  RunOutcome outcome_;

  std::atomic<int> timerPeriod_{0};
};

}  // namespace qorvex::cli
