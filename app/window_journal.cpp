#include "app/window_journal.h"

#include <atomic>

namespace qorvex {

std::filesystem::path DefaultJournalPath() {
  const std::filesystem::path folder = JournalFolder();
  return folder.empty() ? folder : WindowJournalPath(folder, 1);
}

JournalRequest ChooseJournal(bool resume, const QString& named) {
  JournalRequest request;
  if (!named.isEmpty()) request.named = std::filesystem::path(named.toStdString());
  request.resume = resume;
  return request;
}

std::unique_ptr<Journal> OpenWindowJournal(ResultTable& table, JournalRequest request,
                                           const std::function<void(const QString&)>& showMessage,
                                           std::function<void(const QString&)> showLater) {
  if (showLater) {
    request.stateListener = [showLater](bool behind, const std::string& reason) {
      if (behind) {
        showLater(QStringLiteral("The journal cannot be written (") +
                  QString::fromStdString(reason) +
                  QStringLiteral("). The table goes on in memory; the journal catches up when "
                                 "there is room again."));
      } else {
        showLater(QStringLiteral("The journal has caught up: it holds the whole table again."));
      }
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
