/*
 * Passes the window's options on, the journal name as UTF-8.
 */
#include "app/window_journal.h"

namespace qorvex {

JournalRequest ChooseJournal(bool resume, const QString& named) {
  return JournalRequestFor(resume, named.toStdString());
}

}  // namespace qorvex
