#include "app/window_journal.h"

namespace qorvex {

JournalChoice ChooseJournal(bool resume, const QString& named) {
  return JournalChoiceFor(resume, named.toStdString());
}

std::unique_ptr<Journal> OpenWindowJournal(ResultTable& table, const JournalChoice& choice,
                                           const std::function<void(const QString&)>& showMessage) {
  return OpenJournalForWindow(table, choice, [&showMessage](const std::string& message) {
    showMessage(QString::fromStdString(message));
  });
}

}  // namespace qorvex
