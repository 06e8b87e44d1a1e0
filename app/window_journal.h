// The Qt window's journal: the shared choice of file and opening, with its messages as Qt texts.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "results/journal.h"
#include "results/result_table.h"
#include "shell/window_journal.h"

namespace qorvex {

/// From the options: a named journal opens filled; --resume opens the default one filled;
/// without either the default one is kept but the window opens empty.
JournalChoice ChooseJournal(bool resume, const QString& named);

/// Opens the chosen journal and attaches it to the table; a file that cannot be used is
/// reported through showMessage and left alone.
std::unique_ptr<Journal> OpenWindowJournal(ResultTable& table, const JournalChoice& choice,
                                           const std::function<void(const QString&)>& showMessage);

}  // namespace qorvex
