#include "cli/cli_front_end.h"

#include <utility>

#include "cli/platform.h"
#include "text/codepage.h"

namespace qorvex::cli {

CliFrontEnd::CliFrontEnd(CliOptions options)
    : options_(std::move(options)),
      keyword_(Utf8ToAnsi(options_.keyword)),
      area_(Utf8ToAnsi(options_.area)),
      exclude_(Utf8ToAnsi(options_.exclude)) {}

void CliFrontEnd::SetPanelText(int panel, const Text& text) {
  if (panel < 0 || panel >= static_cast<int>(panels_.size())) return;
  std::lock_guard lock(mutex_);
  panels_[panel] = text;
}

void CliFrontEnd::SetTimerPeriod(int milliseconds) {
  timerPeriod_.store(milliseconds);
}

int CliFrontEnd::TimerPeriod() const {
  return timerPeriod_.load();
}

void CliFrontEnd::SetStartButtonsEnabled(bool) {}

void CliFrontEnd::RunPhaseChanged(RunPhase phase) {
  if (phase != RunPhase::Starting) return;
  std::lock_guard lock(mutex_);
  ++outcome_.starts;
}

Text CliFrontEnd::BoxText(EditBox box) const {
  switch (box) {
    case EditBox::Keyword:
      return keyword_;
    case EditBox::Area:
      return area_;
    case EditBox::Filter:
      return exclude_;
    case EditBox::Threads:
      return options_.threadsText;
    case EditBox::Timeout:
      return options_.timeoutText;
  }
  return {};
}

bool CliFrontEnd::IsTicked(CheckBox box) const {
  switch (box) {
    case CheckBox::ConfirmDetails:
      return options_.companiesOnly;
    case CheckBox::ExportPrompt:
      return true;
    case CheckBox::NumberSwap:
      return options_.numberSwap;
    case CheckBox::StrongMobile:
      return options_.strongMobile;
    default:
      return options_.required.count(box) > 0;
  }
}

void CliFrontEnd::ShowMessage(Notice notice, const Text& text, const Text&) {
  std::lock_guard lock(mutex_);
  if (notice == Notice::NoResult) {
    outcome_.noResult = true;
  } else {
    outcome_.notices.push_back(AnsiToUtf8(text));
  }
}

bool CliFrontEnd::AskYesNo(Question question, const Text& text, const Text&, Owner) {
  std::lock_guard lock(mutex_);
  switch (question) {
    case Question::StartDetails:
      ++outcome_.detailsQuestions;
      return !options_.companiesOnly;
    case Question::Export:
      // The export waits until the run is at rest: the question comes right after the stop,
      // while the rows the filters blanked may still be waiting for the compaction the stop
      // started.
      ++outcome_.exportQuestions;
      return false;
    case Question::SiteRefusing:
      // A script cannot wait for someone to look at the site: it stops, keeps what it has and
      // says why, and the next run on the same journal fetches the rest.
      outcome_.refusing = true;
      outcome_.refusingText = AnsiToUtf8(text);
      return false;
    case Question::Discard:
    case Question::Restore:
      break;
  }
  // A script never throws rows away.
  return false;
}

std::optional<SaveChoice> CliFrontEnd::AskSavePath(const Text& proposedName, const std::string&) {
  // The folder the core offers is the window's, the desktop on every system; the command line's
  // is the one its help names (DefaultOutputFolder). The path is told in full, so that the
  // file can be found wherever it went.
  const std::string path = FullPath(
      options_.output.empty()
          ? DefaultOutputFolder() + DefaultOutputName(AnsiToUtf8(proposedName), options_.format)
          : options_.output);
  const ExportFormat format = options_.format.value_or(FormatOfPath(path, ExportFormat::Csv));
  std::lock_guard lock(mutex_);
  outcome_.savePathAsked = true;
  outcome_.savePath = path;
  return SaveChoice{path, format};
}

void CliFrontEnd::ShowWriteFailure(const SaveChoice&, const std::string& reason) {
  std::lock_guard lock(mutex_);
  outcome_.writeFailure = reason;
}

std::array<Text, 10> CliFrontEnd::Panels() const {
  std::lock_guard lock(mutex_);
  return panels_;
}

RunOutcome CliFrontEnd::Outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

}  // namespace qorvex::cli
