#include "results/journal.h"

#include <sqlite3.h>

#include <string_view>
#include <system_error>

namespace qorvex {

namespace {

// "QRXJ": tells this program's journals from every other SQLite file.
constexpr int kApplicationId = 0x5152584A;

constexpr const char* kSchema =
    "CREATE TABLE rows(id INTEGER PRIMARY KEY, c0 BLOB, c1 BLOB, c2 BLOB, c3 BLOB, c4 BLOB, "
    "c5 BLOB, c6 BLOB, c7 BLOB, c8 BLOB, c9 BLOB);"
    "CREATE TABLE searches(keyword BLOB NOT NULL, area BLOB NOT NULL, filter BLOB NOT NULL, "
    "progress INTEGER NOT NULL, PRIMARY KEY(keyword, area, filter));";

std::string ColumnName(int column) {
  return "c" + std::to_string(column);
}

}  // namespace

// The connection and its prepared statements. Used by one thread at a time: the opening thread
// until the writer starts, the writer after.
class Journal::Database {
 public:
  ~Database() {
    for (auto& [key, statement] : statements_)
      sqlite3_finalize(statement);
    if (db_) sqlite3_close(db_);
  }

  bool OpenFile(const std::filesystem::path& path, bool create) {
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // SQLite takes UTF-8 file names on every system (string() is the ANSI code page on Windows).
    const std::u8string name = path.u8string();
    const int rc =
        sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      error_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another process holding the file for a moment must not fail a commit.
    sqlite3_busy_timeout(db_, 5000);
    return true;
  }

  // Runs statements that return nothing of interest.
  bool Exec(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    lastCode_ = rc;
    if (rc != SQLITE_OK) {
      error_ = message ? message : sqlite3_errstr(rc);
      sqlite3_free(message);
      return false;
    }
    return true;
  }

  // The first column of the first row of a query, as an integer.
  std::optional<long long> QueryInt(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    lastCode_ = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    if (lastCode_ != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return std::nullopt;
    }
    std::optional<long long> value;
    lastCode_ = sqlite3_step(statement);
    if (lastCode_ == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    } else {
      error_ = sqlite3_errmsg(db_);
    }
    sqlite3_finalize(statement);
    return value;
  }

  std::optional<std::string> QueryText(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    lastCode_ = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    if (lastCode_ != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return std::nullopt;
    }
    std::optional<std::string> value;
    lastCode_ = sqlite3_step(statement);
    if (lastCode_ == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      value = text ? reinterpret_cast<const char*>(text) : "";
    } else {
      error_ = sqlite3_errmsg(db_);
    }
    sqlite3_finalize(statement);
    return value;
  }

  // Reads the rows and the search marks; false when the file cannot be read whole.
  bool ReadAll(std::vector<std::pair<RowId, RowCells>>& rows,
               std::map<SearchKey, SearchProgress>& marks) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT id, c0, c1, c2, c3, c4, c5, c6, c7, c8, c9 FROM rows "
                           "ORDER BY id",
                           -1, &statement, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const long long id = sqlite3_column_int64(statement, 0);
      if (id <= 0) {
        error_ = "a row without a valid id";
        sqlite3_finalize(statement);
        return false;
      }
      RowCells cells;
      for (int column = 0; column < kColumnCount; ++column)
        cells[column] = ColumnBytes(statement, column + 1);
      rows.emplace_back(static_cast<RowId>(id), std::move(cells));
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    if (sqlite3_prepare_v2(db_, "SELECT keyword, area, filter, progress FROM searches", -1,
                           &statement, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const long long progress = sqlite3_column_int64(statement, 3);
      if (progress < 0 || progress > static_cast<int>(SearchProgress::DetailsDone)) continue;
      marks[SearchKey{ColumnBytes(statement, 0), ColumnBytes(statement, 1),
                      ColumnBytes(statement, 2)}] = static_cast<SearchProgress>(progress);
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    return true;
  }

  // One batch, one transaction.
  bool Apply(const std::vector<Change>& batch) {
    if (!Exec("BEGIN")) return false;
    for (const Change& change : batch) {
      if (!ApplyOne(change)) {
        const std::string reason = error_;
        Exec("ROLLBACK");
        error_ = reason;
        return false;
      }
    }
    return Exec("COMMIT");
  }

  const std::string& Error() const { return error_; }
  int LastCode() const { return lastCode_; }

 private:
  static Text ColumnBytes(sqlite3_stmt* statement, int index) {
    const void* bytes = sqlite3_column_blob(statement, index);
    const int size = sqlite3_column_bytes(statement, index);
    if (!bytes || size <= 0) return Text();
    return Text(static_cast<const char*>(bytes), static_cast<size_t>(size));
  }

  static void BindBytes(sqlite3_stmt* statement, int index, const Text& text) {
    // A null pointer would store NULL; "" keeps an empty cell an empty blob.
    sqlite3_bind_blob(statement, index, text.empty() ? "" : text.data(),
                      static_cast<int>(text.size()), SQLITE_STATIC);
  }

  // Statements are prepared once per form and kept.
  sqlite3_stmt* Statement(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return nullptr;
    }
    statements_.emplace(sql, statement);
    return statement;
  }

  bool Run(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    return true;
  }

  bool ApplyOne(const Change& change) {
    switch (change.kind) {
      case Change::Kind::Append: {
        sqlite3_stmt* s = Statement(
            "INSERT OR REPLACE INTO rows(id, c0, c1, c2, c3, c4, c5, c6, c7, c8, c9) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        if (!s) return false;
        sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(change.id));
        for (int column = 0; column < kColumnCount; ++column)
          BindBytes(s, column + 2, change.cells[column]);
        return Run(s);
      }
      case Change::Kind::Write: {
        std::string sql = "UPDATE rows SET ";
        for (int i = 0; i < change.count; ++i) {
          if (i > 0) sql += ", ";
          sql += ColumnName(change.firstColumn + i) + " = ?" + std::to_string(i + 1);
        }
        sql += " WHERE id = ?" + std::to_string(change.count + 1);
        sqlite3_stmt* s = Statement(sql);
        if (!s) return false;
        for (int i = 0; i < change.count; ++i)
          BindBytes(s, i + 1, change.cells[i]);
        sqlite3_bind_int64(s, change.count + 1, static_cast<sqlite3_int64>(change.id));
        return Run(s);
      }
      case Change::Kind::Remove: {
        sqlite3_stmt* s = Statement("DELETE FROM rows WHERE id = ?1");
        if (!s) return false;
        sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(change.id));
        return Run(s);
      }
      case Change::Kind::RemoveAll:
        // A cleared table starts a new harvest: the marks of the old one go with its rows.
        return Exec("DELETE FROM rows; DELETE FROM searches;");
      case Change::Kind::ClearDetails:
        return Exec(
            "UPDATE rows SET c3 = x'', c4 = x'', c5 = x'', c6 = x'', c7 = x'', c8 = x'', "
            "c9 = x''");
      case Change::Kind::Progress: {
        sqlite3_stmt* s = Statement(
            "INSERT OR REPLACE INTO searches(keyword, area, filter, progress) "
            "VALUES(?1, ?2, ?3, ?4)");
        if (!s) return false;
        for (int i = 0; i < 3; ++i)
          BindBytes(s, i + 1, change.cells[i]);
        sqlite3_bind_int(s, 4, change.firstColumn);
        return Run(s);
      }
    }
    return false;
  }

  sqlite3* db_ = nullptr;
  std::string error_;
  int lastCode_ = SQLITE_OK;
  std::map<std::string, sqlite3_stmt*> statements_;
};

JournalOpenResult Journal::Open(const std::filesystem::path& path) {
  JournalOpenResult result;
  const std::string name = path.string();
  auto fail = [&](JournalError error, const std::string& what) {
    result.error = error;
    result.message = name + ": " + what;
    return std::move(result);
  };

  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) return fail(JournalError::CannotOpen, "cannot open the journal: " + ec.message());
  if (exists && !std::filesystem::is_regular_file(path, ec)) {
    return fail(JournalError::NotAJournal, "not a journal (not a regular file)");
  }

  auto database = std::make_unique<Database>();
  if (!database->OpenFile(path, !exists)) {
    return fail(JournalError::CannotOpen, "cannot open the journal: " + database->Error());
  }

  std::vector<std::pair<RowId, RowCells>> rows;
  std::map<SearchKey, SearchProgress> marks;
  bool fresh = !exists;
  if (exists) {
    // Only reads until the file has shown itself to be a journal of a format this build knows.
    const std::optional<long long> appId = database->QueryInt("PRAGMA application_id");
    if (!appId) {
      const int code = database->LastCode() & 0xFF;
      if (code == SQLITE_NOTADB) return fail(JournalError::NotAJournal, "not a journal");
      if (code == SQLITE_CORRUPT) {
        return fail(JournalError::Damaged, "the journal is damaged (" + database->Error() + ")");
      }
      return fail(JournalError::CannotOpen, "cannot read the journal: " + database->Error());
    }
    const std::optional<long long> objects =
        database->QueryInt("SELECT count(*) FROM sqlite_master");
    if (!objects) {
      return fail(JournalError::Damaged, "the journal is damaged (" + database->Error() + ")");
    }
    if (*appId == 0 && *objects == 0) {
      // An empty database: a journal whose creation was cut short, or an empty file. There is
      // nothing in it to lose.
      fresh = true;
    } else if (*appId != kApplicationId) {
      return fail(JournalError::NotAJournal, "not a journal");
    } else {
      const std::optional<long long> format = database->QueryInt("PRAGMA user_version");
      if (!format) {
        return fail(JournalError::Damaged, "the journal is damaged (" + database->Error() + ")");
      }
      if (*format > kFormat) {
        return fail(JournalError::NewerFormat,
                    "the journal was written in a newer format (" + std::to_string(*format) +
                        ") than this version reads (" + std::to_string(kFormat) + ")");
      }
      const std::optional<std::string> check = database->QueryText("PRAGMA quick_check");
      if (*format < 1 || !check || *check != "ok") {
        std::string detail = check ? *check : database->Error();
        if (*format < 1) detail = "no format number";
        return fail(JournalError::Damaged, "the journal is damaged (" + detail + ")");
      }
      if (!database->ReadAll(rows, marks)) {
        return fail(JournalError::Damaged, "the journal is damaged (" + database->Error() + ")");
      }
    }
  }

  if (!database->Exec("PRAGMA journal_mode=WAL") || !database->Exec("PRAGMA synchronous=NORMAL")) {
    return fail(JournalError::CannotOpen, "cannot write the journal: " + database->Error());
  }
  if (fresh) {
    const std::string create = "BEGIN; PRAGMA application_id=" + std::to_string(kApplicationId) +
                               "; PRAGMA user_version=" + std::to_string(kFormat) + "; " + kSchema +
                               " COMMIT;";
    if (!database->Exec(create.c_str())) {
      database->Exec("ROLLBACK");
      return fail(JournalError::CannotOpen, "cannot create the journal: " + database->Error());
    }
  }

  try {
    result.journal.reset(
        new Journal(path, std::move(database), !exists, std::move(rows), std::move(marks)));
  } catch (const std::system_error& e) {
    return fail(JournalError::CannotOpen, std::string("cannot start the journal: ") + e.what());
  }
  return result;
}

Journal::Journal(std::filesystem::path path, std::unique_ptr<Database> database, bool created,
                 std::vector<std::pair<RowId, RowCells>> rows,
                 std::map<SearchKey, SearchProgress> marks)
    : path_(std::move(path)),
      created_(created),
      database_(std::move(database)),
      loadedRows_(std::move(rows)),
      marks_(std::move(marks)),
      writer_([this] { WriterLoop(); }) {}

Journal::~Journal() {
  Detach();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

void Journal::Attach(ResultTable& table, bool restore) {
  Detach();
  if (restore) table.RestoreRows(std::move(loadedRows_));
  loadedRows_.clear();
  loadedRows_.shrink_to_fit();
  table.SetListener(this);
  table_ = &table;
}

void Journal::Detach() {
  if (!table_) return;
  table_->SetListener(nullptr);
  table_ = nullptr;
}

std::optional<SearchProgress> Journal::Progress(const SearchKey& search) const {
  std::lock_guard lock(mutex_);
  const auto it = marks_.find(search);
  if (it == marks_.end()) return std::nullopt;
  return it->second;
}

std::vector<SearchKey> Journal::Searches() const {
  std::lock_guard lock(mutex_);
  std::vector<SearchKey> searches;
  searches.reserve(marks_.size());
  for (const auto& [search, progress] : marks_)
    searches.push_back(search);
  return searches;
}

void Journal::SetProgress(const SearchKey& search, SearchProgress progress) {
  Change change{Change::Kind::Progress};
  change.firstColumn = static_cast<int>(progress);
  change.cells[0] = search.keyword;
  change.cells[1] = search.area;
  change.cells[2] = search.filter;
  {
    std::lock_guard lock(mutex_);
    marks_[search] = progress;
  }
  Enqueue(std::move(change));
}

bool Journal::Flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queuedCount_;
  flushWanted_ = true;
  wake_.notify_all();
  committed_.wait(lock, [&] { return committedCount_ >= target; });
  return writeError_.empty();
}

std::string Journal::WriteError() const {
  std::lock_guard lock(mutex_);
  return writeError_;
}

std::uint64_t Journal::Commits() const {
  std::lock_guard lock(mutex_);
  return commits_;
}

void Journal::RowAppended(RowId id, const RowCells& cells) {
  Change change{Change::Kind::Append};
  change.id = id;
  change.cells = cells;
  Enqueue(std::move(change));
}

void Journal::CellsWritten(RowId id, int firstColumn, const Text* texts, int count) {
  Change change{Change::Kind::Write};
  change.id = id;
  change.firstColumn = firstColumn;
  change.count = count;
  for (int i = 0; i < count && i < kColumnCount; ++i)
    change.cells[i] = texts[i];
  Enqueue(std::move(change));
}

void Journal::RowRemoved(RowId id) {
  Change change{Change::Kind::Remove};
  change.id = id;
  Enqueue(std::move(change));
}

void Journal::AllRowsRemoved() {
  {
    std::lock_guard lock(mutex_);
    marks_.clear();
  }
  Enqueue(Change{Change::Kind::RemoveAll});
}

void Journal::DetailsCleared() {
  Enqueue(Change{Change::Kind::ClearDetails});
}

void Journal::Enqueue(Change&& change) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = pending_.empty();
    if (first) oldestPending_ = std::chrono::steady_clock::now();
    pending_.push_back(std::move(change));
    ++queuedCount_;
  }
  // The writer sleeps only while the queue is empty; later changes join the batch it gathers.
  if (first) wake_.notify_one();
}

void Journal::WriterLoop() {
  std::vector<Change> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || flushWanted_ || !pending_.empty(); });
    if (pending_.empty()) {
      flushWanted_ = false;
      committed_.notify_all();
      if (stopping_) return;
      continue;
    }
    // Gather what comes within the period, so that a busy run costs one commit per period.
    const auto due = oldestPending_ + kCommitPeriod;
    wake_.wait_until(lock, due, [&] { return stopping_ || flushWanted_; });
    batch.swap(pending_);
    lock.unlock();
    const bool ok = database_->Apply(batch);
    const std::uint64_t handled = batch.size();
    batch.clear();
    lock.lock();
    if (ok) {
      ++commits_;
    } else if (writeError_.empty()) {
      writeError_ = database_->Error();
    }
    committedCount_ += handled;
    if (pending_.empty()) flushWanted_ = false;
    committed_.notify_all();
  }
}

}  // namespace qorvex
