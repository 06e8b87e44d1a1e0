/*
 * Settles which journal file a window uses and whether its rows are loaded, then opens the file
 * and ties it to the table. The caller owns the journal returned, or gets null after a message.
 */
#include "shell/window_journal.h"

#include <system_error>

namespace qorvex {

JournalChoice JournalChoiceFor(bool resume, const std::string& named) {
  JournalChoice choice;
  if (!named.empty()) {
    // Going through u8string makes path read the bytes as UTF-8, not in the platform's narrow
    // encoding.
    choice.path = std::filesystem::path(std::u8string(named.begin(), named.end()));
    choice.restore = true;
  } else {
    choice.path = DefaultJournalPath();
    choice.restore = resume;
  }
  return choice;
}

std::unique_ptr<Journal> OpenJournalForWindow(
    ResultTable& table, const JournalChoice& choice,
    const std::function<void(const std::string&)>& showMessage) {
  if (choice.path.empty()) {
    showMessage("No folder for the journal is known. The table is not kept.");
    return nullptr;
  }
  // A folder that could not be made shows up as a failed open below.
  std::error_code ignored;
  if (choice.path.has_parent_path()) {
    std::filesystem::create_directories(choice.path.parent_path(), ignored);
  }
  JournalOpenResult opened = Journal::Open(choice.path);
  if (!opened.journal) {
    showMessage(opened.message + "\nThe file is left as it is; the table is not kept.");
    return nullptr;
  }
  opened.journal->Attach(table, choice.restore);
  return std::move(opened.journal);
}

}  // namespace qorvex
