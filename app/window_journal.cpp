#include "app/window_journal.h"

#include <cstdlib>
#include <system_error>

namespace qorvex {

std::filesystem::path DefaultJournalPath() {
  std::filesystem::path base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && std::filesystem::path(dataHome).is_absolute()) {
    base = dataHome;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / "qorvex" / "journal.sqlite";
}

JournalChoice ChooseJournal(bool resume, const QString& named) {
  JournalChoice choice;
  if (!named.isEmpty()) {
    choice.path = std::filesystem::path(named.toStdString());
    choice.restore = true;
  } else {
    choice.path = DefaultJournalPath();
    choice.restore = resume;
  }
  return choice;
}

std::unique_ptr<Journal> OpenWindowJournal(ResultTable& table, const JournalChoice& choice,
                                           const std::function<void(const QString&)>& showMessage) {
  if (choice.path.empty()) {
    showMessage(
        QStringLiteral("No folder for the journal: neither XDG_DATA_HOME nor HOME is "
                       "set. The table is not kept."));
    return nullptr;
  }
  std::error_code ignored;
  if (choice.path.has_parent_path()) {
    std::filesystem::create_directories(choice.path.parent_path(), ignored);
  }
  JournalOpenResult opened = Journal::Open(choice.path);
  if (!opened.journal) {
    showMessage(QString::fromStdString(opened.message) +
                QStringLiteral("\nThe file is left as it is; the table is not kept."));
    return nullptr;
  }
  opened.journal->Attach(table, choice.restore);
  return std::move(opened.journal);
}

}  // namespace qorvex
