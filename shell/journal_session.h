// The journal of one window: which file it keeps its table in and opening it. Every window
// journals, so that closing it, an accidental Esc or a crash loses nothing, and each window has a
// file of its own: a journal has one owner at a time (results/journal.h), so a second window
// takes the next free file instead of sharing the first one's. No toolkit code here: each window
// front end only shows what this returns.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collect/engine.h"
#include "results/journal.h"
#include "results/result_table.h"

namespace qorvex {

/// The folder of the windows' journals: on Linux $XDG_DATA_HOME/qorvex, with ~/.local/share in
/// place of an unset or relative $XDG_DATA_HOME; on Windows %LOCALAPPDATA%\qorvex. Empty when
/// none is known. One twin per platform: journal_folder_posix.cpp or journal_folder_win32.cpp.
std::filesystem::path JournalFolder();

/// The first window's journal in a folder: journal.sqlite. Further windows take
/// journal-2.sqlite, journal-3.sqlite and so on.
std::filesystem::path WindowJournalPath(const std::filesystem::path& folder, int number);

/// The most windows that journal at once in one folder.
inline constexpr int kMostWindowJournals = 64;

/// What the window was started with.
struct JournalRequest {
  /// A journal to open (filled) or create; empty for the folder's own journals.
  std::filesystem::path named;
  /// Open the most recent journal of the folder that no other window holds, filled.
  bool resume = false;
  /// The folder's journals; JournalFolder() when empty.
  std::filesystem::path folder;
  /// Hears, on the journal's own thread, when the journal falls behind and when it catches up.
  std::function<void(bool behind, const std::string& reason)> stateListener;
  /// The site the window goes by, and whether the user named it rather than left it to the
  /// defaults. Rows of a journal that records another site are not brought back when the user
  /// named one; otherwise the journal's site comes with its rows.
  SiteConfig site;
  bool siteGiven = false;
  /// Without named or resume: asked when the most recent journal that no other window holds
  /// keeps rows never exported (how many; lastTime: a No will not be asked about again). Yes
  /// brings them back. Nothing is asked without it.
  std::function<bool(int rows, bool lastTime)> askRestore;
};

/// The request for a window's command line: --journal NAME (UTF-8, empty when not given) and
/// --resume.
JournalRequest JournalRequestFor(bool resume, const std::string& named);

/// What opening gave: the journal attached to the table, or why there is none.
struct JournalSession {
  std::unique_ptr<Journal> journal;  // null when nothing is journaled
  bool restored = false;             // the table was filled from the file
  /// The rows never exported that the file holds besides the table (not brought back): they
  /// stay until a clear empties the file.
  int keptRows = 0;
  /// The site the restored rows come from, as the journal records it; nothing when the table
  /// was not filled or the journal records no site.
  std::optional<SiteConfig> site;
  std::string notice;   // UTF-8: what to tell the user (which file was resumed), or empty
  std::string problem;  // UTF-8: why nothing is journaled, or empty
};

/// Opens the journal for one window and attaches it to the table:
/// - named: that file, filled; refused while another process or window holds it.
/// - resume: the most recent journal of the folder (by its last write) that no other window
///   holds, filled; the notice names it. With none to resume, as without either.
/// - neither: when the most recent journal of the folder that no other window holds keeps rows
///   never exported, askRestore decides: Yes fills the table from it, No opens the window empty
///   on that file, which keeps its rows (see keptRows). A No is recorded in the file: the rows
///   are offered at every start until they are exported or cleared, or until the second No.
///   Otherwise the first free journal of the folder; the window opens empty and the file keeps
///   its rows until the table's first clear (every company search and 清空全部 start with one).
/// named and resume refuse a journal whose rows come from another site than the one the user
/// named (resume then goes on as without it, and the notice says why). A file that cannot be
/// used is left as it is.
JournalSession OpenJournalSession(ResultTable& table, const JournalRequest& request);

/// The folder's journals, most recently written first.
std::vector<std::filesystem::path> JournalsByRecency(const std::filesystem::path& folder);

/// What to tell the user when the journal falls behind (reason: why it cannot be written) or
/// has caught up again (UTF-8).
std::string JournalStateMessage(bool behind, const std::string& reason);

}  // namespace qorvex
