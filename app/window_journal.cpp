#include "app/window_journal.h"

#include <atomic>

namespace qorvex {

std::filesystem::path DefaultJournalPath() {
  const std::filesystem::path folder = JournalFolder();
  return folder.empty() ? folder : WindowJournalPath(folder, 1);
}

JournalRequest ChooseJournal(bool resume, const QString& named) {
  return JournalRequestFor(resume, named.toStdString());
}

std::unique_ptr<Journal> OpenWindowJournal(ResultTable& table, JournalRequest request,
                                           const std::function<void(const QString&)>& showMessage,
                                           std::function<void(const QString&)> showLater) {
  if (showLater) {
    request.stateListener = [showLater](bool behind, const std::string& reason) {
      showLater(QString::fromStdString(JournalStateMessage(behind, reason)));
    };
  }
  JournalSession session = OpenJournalSession(table, request);
  if (!session.journal) {
    showMessage(QString::fromStdString(session.problem) +
                QStringLiteral("\nThe file is left as it is; the table is not kept."));
    return nullptr;
  }
  // Which journal was resumed is news, not a question: it does not hold the window up.
  if (!session.notice.empty()) {
    (showLater ? showLater : showMessage)(QString::fromStdString(session.notice));
  }
  return std::move(session.journal);
}

}  // namespace qorvex
