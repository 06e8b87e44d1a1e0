// The window's journal: which file the window keeps its table in, and opening it. The window
// always journals, so that closing it, an accidental Esc or a crash loses nothing.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>

#include "results/journal.h"
#include "results/result_table.h"

namespace qorvex {

struct JournalChoice {
  std::filesystem::path path;
  /// Fill the table from the file; otherwise the file keeps its rows until the table's first
  /// clear (every company search and 清空全部 start with one).
  bool restore = false;
};

/// The journal in the user's data folder: $XDG_DATA_HOME/qorvex/journal.sqlite, with
/// ~/.local/share in place of an unset or relative $XDG_DATA_HOME. Empty when neither is known.
std::filesystem::path DefaultJournalPath();

/// From the options: a named journal opens filled; --resume opens the default one filled;
/// without either the default one is kept but the window opens empty.
JournalChoice ChooseJournal(bool resume, const QString& named);

/// Opens the chosen journal (creating its folder and file as needed) and attaches it to the
/// table. A file that cannot be used is reported through showMessage and left alone; the
/// table then stays empty and nothing is journaled.
std::unique_ptr<Journal> OpenWindowJournal(ResultTable& table, const JournalChoice& choice,
                                           const std::function<void(const QString&)>& showMessage);

}  // namespace qorvex
