// The result journal: an SQLite file that holds the table as the runs change it, so that a
// harvest outlives the process that made it. It listens to a ResultTable and records every
// append, cell write, deletion, clear and compaction, keyed by the rows' ids, together with how
// far each search has come.
//
// Writing. The table tells the journal each change under its own lock; the journal only copies
// the change into a queue there. One writer thread owns the database connection and commits the
// queue in batches (WAL, synchronous=NORMAL), at the latest kCommitPeriod after the oldest change
// it holds, so no worker ever waits for the disk. A process killed at any moment loses at most
// the changes of the last batch; a batch is one transaction, so a row is never half-written, and
// since rows are keyed by id a late write never lands in another company's row.
//
// A commit that fails (a full disk) is not dropped: its changes stay queued, in order, and are
// tried again every kRetryPeriod and at every Flush, so the file never holds a later change
// without the earlier ones (a search is never marked finished over rows that are not there).
// Meanwhile the table goes on in memory; the owner hears once that the journal is behind and
// once that it has caught up.
//
// Opening. A journal has one owner at a time: Open takes an advisory lock on the file that the
// system drops when the owner's process ends in any way, and refuses a file whose lock another
// owner holds (in this process or another). A file that does not exist is created. An existing
// file is read whole before anything is written to it, and one that is damaged, from a newer
// format or not a journal at all is refused and left as it is: what a file is, is read from its
// bytes (and its write-ahead log's) before SQLite opens it, since closing a connection would
// fold another program's log into its file. Files of an older format are read and brought up to
// this one.
//
// What shaped the rows. Besides the rows and the searches' progress the journal keeps named
// settings (the site, the filters) and, per search, which result pages arrived, so that a later
// run can tell what it may add and what it must fetch again.
#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "results/result_table.h"
#include "text/text.h"

struct sqlite3;

namespace qorvex {

/// One search as the journal knows it: keyword, area and exclusion word as typed (code page 936).
struct SearchKey {
  Text keyword;
  Text area;
  Text filter;
  auto operator<=>(const SearchKey&) const = default;
};

/// How far a search has come. Stored as its number, so the values never change.
enum class SearchProgress : int {
  Started = 0,      // its companies may be in the table only in part
  SearchDone = 1,   // all its companies are in the table
  DetailsDone = 2,  // and the detail collection after it has completed
};

enum class JournalError { None, CannotOpen, NotAJournal, NewerFormat, Damaged, InUse };

class Journal;
class FileLock;

struct JournalOpenResult {
  std::unique_ptr<Journal> journal;  // null when the file was refused
  JournalError error = JournalError::None;
  std::string message;  // UTF-8, names the file and what is wrong
};

class Journal final : public TableListener {
 public:
  /// The longest a change waits in the queue before the writer commits it.
  static constexpr std::chrono::milliseconds kCommitPeriod{100};
  /// How long a failed commit waits before it is tried again (a Flush tries at once).
  static constexpr std::chrono::milliseconds kRetryPeriod{500};
  /// The format this build writes; files of a higher one are refused. Format 1 had no
  /// settings and no record of arrived pages.
  static constexpr int kFormat = 2;

  /// Takes the file's lock, then creates the file when it does not exist, otherwise reads it
  /// whole. A file whose lock is held elsewhere is refused with JournalError::InUse.
  static JournalOpenResult Open(const std::filesystem::path& path);

  /// Detaches from the table, commits everything queued and closes the file.
  ~Journal() override;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  /// Whether Open made a new file.
  bool Created() const { return created_; }
  const std::filesystem::path& Path() const { return path_; }

  /// Attaches to the table: with restore, the table's rows are first replaced by the rows read
  /// at open (with their ids); without it, the file keeps its rows until the table's next
  /// clear. From then on every change of the table is recorded. One table at a time.
  void Attach(ResultTable& table, bool restore);
  /// Stops listening; changes recorded so far are still committed.
  void Detach();

  /// What the journal records for a search; nothing when it has not been started.
  std::optional<SearchProgress> Progress(const SearchKey& search) const;
  /// Every search the journal records, in key order.
  std::vector<SearchKey> SearchKeys() const;
  /// Records how far a search has come, in order with the table's changes: a mark recorded
  /// after a change is never committed before it.
  void SetProgress(const SearchKey& search, SearchProgress progress);

  /// Every search the journal knows, with its progress.
  std::map<SearchKey, SearchProgress> Searches() const;
  /// The result pages of a search that arrived (1-based page numbers).
  std::set<int32_t> ArrivedPages(const SearchKey& search) const;
  /// Records that a result page of a search arrived, in order with the table's changes.
  void PageArrived(const SearchKey& search, int32_t page);

  /// The named settings recorded with the rows (name and value UTF-8).
  std::map<std::string, std::string> Settings() const;
  /// Whether the rows (or search marks) came from a file of the first format, which recorded
  /// neither the site nor the filters that made them: then Settings() cannot tell what shaped
  /// them, whatever is recorded later. True until the table is cleared.
  bool RowsFromFirstFormat() const;
  /// Records a setting, in order with the table's changes.
  void SetSetting(const std::string& name, const std::string& value);

  /// Whether the rows are what an export wrote: recorded by MarkExported, and undone by the next
  /// change of any row's content (a compaction's renumbering aside) or a clear. Kept with the
  /// file, so that a later session knows it too.
  bool Exported() const;
  /// Records that the table, as it stands, has been exported. To be called under the table's
  /// lock (ResultTable::IfUnchangedSince), so that no change of the table comes between.
  void MarkExported();
  /// The rows read at open that hold anything besides 序 and that no export wrote (0 when the
  /// file says they were exported). Until Attach takes the rows.
  int UnexportedRowsRead() const;

  /// Called on the journal's own thread when commits start failing (behind, with the reason)
  /// and when everything held back has been committed (not behind). Set before any change;
  /// it must not call back into the journal.
  void SetStateListener(std::function<void(bool behind, const std::string& reason)> listener);

  /// Waits until everything recorded so far is committed, trying a held-back commit at once;
  /// false when that attempt failed (the changes stay queued and are tried again later).
  bool Flush();
  /// Why the journal is behind (UTF-8); empty while it is not.
  std::string WriteError() const;
  /// Transactions committed so far.
  std::uint64_t Commits() const;

  // TableListener: called under the table's lock; they only queue the change.
  void RowAppended(RowId id, const RowCells& cells) override;
  void CellsWritten(RowId id, int firstColumn, const Text* texts, int count) override;
  void RowRemoved(RowId id) override;
  void AllRowsRemoved() override;
  void DetailsCleared() override;

 private:
  struct Change {
    enum class Kind { Append, Write, Remove, RemoveAll, ClearDetails, Progress, Page, Setting };
    explicit Change(Kind k) : kind(k) {}
    Kind kind;
    RowId id = 0;
    int firstColumn = 0;  // Write: the first column; Progress: the progress; Page: the page
    int count = 0;        // Write: the number of cells
    RowCells cells;       // Append and Write: the texts from cells[0]; Progress and Page: the key;
                          // Setting: name and value
  };
  class Database;

  // What Open read from the file.
  struct Contents {
    std::vector<std::pair<RowId, RowCells>> rows;
    std::map<SearchKey, SearchProgress> marks;
    std::map<SearchKey, std::set<int32_t>> pages;
    std::map<std::string, std::string> settings;
  };
  Journal(std::filesystem::path path, std::unique_ptr<FileLock> lock,
          std::unique_ptr<Database> database, bool created, Contents contents);

  void Enqueue(Change&& change);
  // A row's content changes: an exported table is no longer what the export wrote.
  void ContentChanged();
  void WriterLoop();

  const std::filesystem::path path_;
  const std::unique_ptr<FileLock> lock_;  // held for the journal's whole life
  const bool created_;
  std::unique_ptr<Database> database_;  // used by the writer thread only once it runs
  std::vector<std::pair<RowId, RowCells>> loadedRows_;  // handed to the table by Attach

  ResultTable* table_ = nullptr;  // the owner's thread only

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable committed_;
  std::vector<Change> pending_;
  std::chrono::steady_clock::time_point oldestPending_;
  std::uint64_t queuedCount_ = 0;     // changes queued since open
  std::uint64_t committedCount_ = 0;  // changes handled by the writer since open
  std::uint64_t commits_ = 0;
  bool flushWanted_ = false;
  bool stopping_ = false;
  std::uint64_t failedAttempts_ = 0;
  bool behind_ = false;
  std::chrono::steady_clock::time_point retryAt_;
  std::string writeError_;
  std::map<SearchKey, SearchProgress> marks_;
  std::map<SearchKey, std::set<int32_t>> pages_;
  std::map<std::string, std::string> settings_;
  bool firstFormatRows_ = false;
  bool exported_ = false;
  std::function<void(bool, const std::string&)> stateListener_;

  std::thread writer_;  // last: started once everything above exists
};

}  // namespace qorvex
