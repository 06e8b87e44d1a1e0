// Which file a window keeps its table in, and opening it. A window always journals, so that
// closing it, an accidental Esc or a crash loses nothing. No toolkit here.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "results/journal.h"
#include "results/result_table.h"

namespace qorvex {

struct JournalChoice {
  std::filesystem::path path;
  /// Fill the table from the file; otherwise the file keeps its rows until the table's first
  /// clear (every company search and 清空全部 start with one).
  bool restore = false;
};

/// The journal in the user's data folder: on Linux $XDG_DATA_HOME/qorvex/journal.sqlite, with
/// ~/.local/share in place of an unset or relative $XDG_DATA_HOME; on Windows
/// %LOCALAPPDATA%\qorvex\journal.sqlite. Empty when no such folder is known.
std::filesystem::path DefaultJournalPath();

/// From the options: a named journal (UTF-8) opens filled; --resume opens the default one
/// filled; without either the default one is kept but the window opens empty.
JournalChoice JournalChoiceFor(bool resume, const std::string& named);

/// Opens the chosen journal (creating its folder and file as needed) and attaches it to the
/// table. A file that cannot be used is reported through showMessage (UTF-8) and left alone;
/// the table then stays empty and nothing is journaled.
std::unique_ptr<Journal> OpenJournalForWindow(
    ResultTable& table, const JournalChoice& choice,
    const std::function<void(const std::string&)>& showMessage);

}  // namespace qorvex
