// The window's journal, Qt side: the window's options turned into the request that the shared
// program (shell/window_program) opens.
#pragma once

#include <QString>

#include "shell/journal_session.h"

namespace qorvex {

/// From the options: a named journal opens filled; --resume opens the most recent free one of
/// the folder filled; without either the window takes the folder's first free journal and opens
/// empty.
JournalRequest ChooseJournal(bool resume, const QString& named);

}  // namespace qorvex
