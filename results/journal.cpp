#include "results/journal.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "results/file_lock.h"

namespace qorvex {

namespace {

// "QRXJ": tells this program's journals from every other SQLite file.
constexpr int kApplicationId = 0x5152584A;

constexpr const char* kSchema =
    "CREATE TABLE rows(id INTEGER PRIMARY KEY, c0 BLOB, c1 BLOB, c2 BLOB, c3 BLOB, c4 BLOB, "
    "c5 BLOB, c6 BLOB, c7 BLOB, c8 BLOB, c9 BLOB);"
    "CREATE TABLE searches(keyword BLOB NOT NULL, area BLOB NOT NULL, filter BLOB NOT NULL, "
    "progress INTEGER NOT NULL, PRIMARY KEY(keyword, area, filter));";

// What format 2 added; created as needed when an older file is opened.
constexpr const char* kSchema2 =
    "CREATE TABLE IF NOT EXISTS pages(keyword BLOB NOT NULL, area BLOB NOT NULL, "
    "filter BLOB NOT NULL, page INTEGER NOT NULL, PRIMARY KEY(keyword, area, filter, page));"
    "CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value BLOB NOT NULL);";

// Recorded, when a file of the first format with rows is brought up to this one, among the
// settings: its rows were made with settings that no one recorded. It goes with the rows.
constexpr const char* kFirstFormatRows = "rows-of-format-1";

// Among the settings: "yes" while the rows are what an export wrote.
constexpr const char* kExportedSetting = "exported";

std::string ColumnName(int column) {
  return "c" + std::to_string(column);
}

// What a database says about itself in its newest committed state, read from the bytes of the
// file and its write-ahead log. SQLite itself is not asked: a connection that closes folds the
// log into the file and removes the log and its shared-memory file, and another program's
// database must be left exactly as it was. The log counts as SQLite's own recovery counts it:
// frames up to the last commit whose salts and running checksum hold.
struct Identity {
  bool readable = false;
  std::string reason;     // when not readable
  bool empty = false;     // a file of no bytes
  bool database = false;  // starts as an SQLite database does
  std::uint32_t applicationId = 0;
  bool noSchema = false;  // the schema table holds nothing: no table, index or view
};

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The log's running checksum over data (a multiple of 8 bytes), its words in the byte order the
// log's magic number names.
void LogChecksum(bool bigEndian, const unsigned char* data, size_t size, std::uint32_t& s0,
                 std::uint32_t& s1) {
  for (size_t i = 0; i + 8 <= size; i += 8) {
    std::uint32_t x0, x1;
    if (bigEndian) {
      x0 = BigEndian32(data + i);
      x1 = BigEndian32(data + i + 4);
    } else {
      x0 = std::uint32_t{data[i]} | (std::uint32_t{data[i + 1]} << 8) |
           (std::uint32_t{data[i + 2]} << 16) | (std::uint32_t{data[i + 3]} << 24);
      x1 = std::uint32_t{data[i + 4]} | (std::uint32_t{data[i + 5]} << 8) |
           (std::uint32_t{data[i + 6]} << 16) | (std::uint32_t{data[i + 7]} << 24);
    }
    s0 += x0 + s1;
    s1 += x1 + s0;
  }
}

// The newest committed copy of page 1 in a write-ahead log, or nothing when the log holds none
// (or is missing, or not a log).
std::optional<std::vector<unsigned char>> PageOneFromLog(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char header[32];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  const std::uint32_t magic = BigEndian32(header);
  if (magic != 0x377f0682 && magic != 0x377f0683) return std::nullopt;
  const bool bigEndian = (magic & 1) != 0;
  const std::uint32_t pageSize = BigEndian32(header + 8);
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return std::nullopt;
  std::uint32_t s0 = 0, s1 = 0;
  LogChecksum(bigEndian, header, 24, s0, s1);
  if (s0 != BigEndian32(header + 24) || s1 != BigEndian32(header + 28)) return std::nullopt;

  std::optional<std::vector<unsigned char>> committed;
  std::optional<std::vector<unsigned char>> pending;
  unsigned char frame[24];
  std::vector<unsigned char> page(pageSize);
  while (in.read(reinterpret_cast<char*>(frame), sizeof frame) &&
         in.read(reinterpret_cast<char*>(page.data()), pageSize)) {
    if (std::memcmp(frame + 8, header + 16, 8) != 0) break;  // a frame of an older log
    LogChecksum(bigEndian, frame, 8, s0, s1);
    LogChecksum(bigEndian, page.data(), pageSize, s0, s1);
    if (s0 != BigEndian32(frame + 16) || s1 != BigEndian32(frame + 20)) break;
    if (BigEndian32(frame) == 1) pending = page;
    // A commit frame names the database's size after it.
    if (BigEndian32(frame + 4) != 0 && pending) committed = pending;
  }
  return committed;
}

Identity ReadIdentity(const std::filesystem::path& path) {
  Identity identity;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    identity.reason = std::generic_category().message(errno);
    return identity;
  }
  // The database header and the schema table's page header after it.
  std::vector<unsigned char> page(108, 0);
  in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
  const std::streamsize got = in.gcount();
  if (in.bad()) {
    identity.reason = "a read failed";
    return identity;
  }
  identity.readable = true;
  identity.empty = got == 0;
  static constexpr char kMagic[16] = "SQLite format 3";
  identity.database = got >= 100 && std::memcmp(page.data(), kMagic, 16) == 0;
  if (!identity.database) return identity;
  bool whole = got >= 108;
  std::filesystem::path log = path;
  log += "-wal";
  if (auto logged = PageOneFromLog(log); logged && logged->size() >= 108) {
    page = std::move(*logged);
    whole = true;
  }
  identity.applicationId = BigEndian32(page.data() + 68);
  // A leaf page of no cells: the schema table is empty.
  identity.noSchema = whole && page[100] == 0x0D && page[103] == 0 && page[104] == 0;
  return identity;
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

  // Reads the rows, the search marks and, from format 2 on, the pages and settings; false when
  // the file cannot be read whole.
  bool ReadAll(Contents& contents, int format) {
    auto& rows = contents.rows;
    auto& marks = contents.marks;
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
    if (format < 2) return true;
    if (sqlite3_prepare_v2(db_, "SELECT keyword, area, filter, page FROM pages", -1, &statement,
                           nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const long long page = sqlite3_column_int64(statement, 3);
      if (page < 1 || page > INT32_MAX) continue;
      contents
          .pages[SearchKey{ColumnBytes(statement, 0), ColumnBytes(statement, 1),
                           ColumnBytes(statement, 2)}]
          .insert(static_cast<int32_t>(page));
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    if (sqlite3_prepare_v2(db_, "SELECT name, value FROM settings", -1, &statement, nullptr) !=
        SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const Text name = ColumnBytes(statement, 0);
      const Text value = ColumnBytes(statement, 1);
      contents.settings[std::string(name.data(), name.size())] =
          std::string(value.data(), value.size());
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    return true;
  }

  // One batch, one transaction. A batch that fails leaves nothing of itself in the file.
  bool Apply(const std::vector<Change>& batch) {
    if (!Exec("BEGIN")) return false;
    for (const Change& change : batch) {
      if (!ApplyOne(change)) {
        RollBack();
        return false;
      }
    }
    if (Exec("COMMIT")) return true;
    // A commit that could not be written may leave its transaction open.
    RollBack();
    return false;
  }

  const std::string& Error() const { return error_; }
  int LastCode() const { return lastCode_; }

 private:
  void RollBack() {
    const std::string reason = error_;
    if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
    error_ = reason;
  }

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
        return Exec(
            "DELETE FROM rows; DELETE FROM searches; DELETE FROM pages; DELETE FROM settings;");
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
      case Change::Kind::Page: {
        sqlite3_stmt* s = Statement(
            "INSERT OR IGNORE INTO pages(keyword, area, filter, page) VALUES(?1, ?2, ?3, ?4)");
        if (!s) return false;
        for (int i = 0; i < 3; ++i)
          BindBytes(s, i + 1, change.cells[i]);
        sqlite3_bind_int(s, 4, change.firstColumn);
        return Run(s);
      }
      case Change::Kind::Setting: {
        sqlite3_stmt* s = Statement("INSERT OR REPLACE INTO settings(name, value) VALUES(?1, ?2)");
        if (!s) return false;
        BindBytes(s, 1, change.cells[0]);
        BindBytes(s, 2, change.cells[1]);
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
  bool exists = false;
  auto fail = [&](JournalError error, const std::string& what) {
    result.error = error;
    result.message = name + ": " + what;
    return std::move(result);
  };

  std::error_code ec;
  exists = std::filesystem::exists(path, ec);
  if (ec) return fail(JournalError::CannotOpen, "cannot open the journal: " + ec.message());
  if (exists && !std::filesystem::is_regular_file(path, ec)) {
    return fail(JournalError::NotAJournal, "not a journal (not a regular file)");
  }

  // The lock comes before SQLite reads a byte: a file another owner is writing is not read.
  FileLock::Outcome locked = FileLock::Outcome::Failed;
  std::string lockReason;
  std::unique_ptr<FileLock> lock = FileLock::TryAcquire(path, locked, lockReason);
  if (!lock) {
    if (locked == FileLock::Outcome::InUse) {
      return fail(JournalError::InUse,
                  "the journal is in use by another running qorvex (one owner at a time)");
    }
    return fail(JournalError::CannotOpen, "cannot open the journal: " + lockReason);
  }
  // A file made here for the lock goes again when it does not become a journal.
  struct RemoveUnlessKept {
    const std::filesystem::path& path;
    bool keep;
    ~RemoveUnlessKept() {
      std::error_code ignored;
      if (!keep) std::filesystem::remove(path, ignored);
    }
  } made{path, exists};

  if (exists) {
    // Looked at before SQLite opens it: only a journal, or a database with nothing in it, is
    // opened for writing.
    const Identity identity = ReadIdentity(path);
    if (!identity.readable) {
      return fail(JournalError::CannotOpen, "cannot read the journal: " + identity.reason);
    }
    const bool ours = identity.applicationId == kApplicationId;
    const bool blank = identity.applicationId == 0 && identity.noSchema;
    if (!identity.empty && (!identity.database || !(ours || blank))) {
      return fail(JournalError::NotAJournal, "not a journal");
    }
  }

  auto database = std::make_unique<Database>();
  if (!database->OpenFile(path, !exists)) {
    return fail(JournalError::CannotOpen, "cannot open the journal: " + database->Error());
  }

  Contents contents;
  bool fresh = !exists;
  long long format = kFormat;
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
      const std::optional<long long> stored = database->QueryInt("PRAGMA user_version");
      if (!stored) {
        return fail(JournalError::Damaged, "the journal is damaged (" + database->Error() + ")");
      }
      format = *stored;
      if (format > kFormat) {
        return fail(JournalError::NewerFormat,
                    "the journal was written in a newer format (" + std::to_string(format) +
                        ") than this version reads (" + std::to_string(kFormat) + ")");
      }
      const std::optional<std::string> check = database->QueryText("PRAGMA quick_check");
      if (format < 1 || !check || *check != "ok") {
        std::string detail = check ? *check : database->Error();
        if (format < 1) detail = "no format number";
        return fail(JournalError::Damaged, "the journal is damaged (" + detail + ")");
      }
      if (!database->ReadAll(contents, static_cast<int>(format))) {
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
                               kSchema2 + " COMMIT;";
    if (!database->Exec(create.c_str())) {
      database->Exec("ROLLBACK");
      return fail(JournalError::CannotOpen, "cannot create the journal: " + database->Error());
    }
  } else if (format < kFormat) {
    std::string upgrade = std::string("BEGIN; ") + kSchema2;
    // Nothing says which site and filters made the rows of the first format: that is recorded
    // in their place, so that they are never taken for rows whose settings are all known.
    if (format == 1 && (!contents.rows.empty() || !contents.marks.empty())) {
      upgrade += std::string(" INSERT OR REPLACE INTO settings(name, value) VALUES('") +
                 kFirstFormatRows + "', 'yes');";
      contents.settings[kFirstFormatRows] = "yes";
    }
    upgrade += " PRAGMA user_version=" + std::to_string(kFormat) + "; COMMIT;";
    if (!database->Exec(upgrade.c_str())) {
      database->Exec("ROLLBACK");
      return fail(JournalError::CannotOpen, "cannot write the journal: " + database->Error());
    }
  }

  try {
    result.journal.reset(
        new Journal(path, std::move(lock), std::move(database), !exists, std::move(contents)));
  } catch (const std::system_error& e) {
    return fail(JournalError::CannotOpen, std::string("cannot start the journal: ") + e.what());
  }
  made.keep = true;
  return result;
}

Journal::Journal(std::filesystem::path path, std::unique_ptr<FileLock> lock,
                 std::unique_ptr<Database> database, bool created, Contents contents)
    : path_(std::move(path)),
      lock_(std::move(lock)),
      created_(created),
      database_(std::move(database)),
      loadedRows_(std::move(contents.rows)),
      marks_(std::move(contents.marks)),
      pages_(std::move(contents.pages)),
      settings_(std::move(contents.settings)),
      firstFormatRows_(settings_.erase(kFirstFormatRows) > 0),
      exported_(settings_.count(kExportedSetting) > 0 && settings_[kExportedSetting] == "yes"),
      writer_([this] { WriterLoop(); }) {}

Journal::~Journal() {
  Detach();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
  // The connection closes before the lock goes, so that the next owner finds the file whole.
  database_.reset();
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

std::vector<SearchKey> Journal::SearchKeys() const {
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

std::map<SearchKey, SearchProgress> Journal::Searches() const {
  std::lock_guard lock(mutex_);
  return marks_;
}

std::set<int32_t> Journal::ArrivedPages(const SearchKey& search) const {
  std::lock_guard lock(mutex_);
  const auto it = pages_.find(search);
  return it == pages_.end() ? std::set<int32_t>() : it->second;
}

void Journal::PageArrived(const SearchKey& search, int32_t page) {
  Change change{Change::Kind::Page};
  change.firstColumn = page;
  change.cells[0] = search.keyword;
  change.cells[1] = search.area;
  change.cells[2] = search.filter;
  {
    std::lock_guard lock(mutex_);
    pages_[search].insert(page);
  }
  Enqueue(std::move(change));
}

bool Journal::RowsFromFirstFormat() const {
  std::lock_guard lock(mutex_);
  return firstFormatRows_;
}

std::map<std::string, std::string> Journal::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void Journal::SetSetting(const std::string& name, const std::string& value) {
  Change change{Change::Kind::Setting};
  change.cells[0] = name;
  change.cells[1] = value;
  {
    std::lock_guard lock(mutex_);
    settings_[name] = value;
  }
  Enqueue(std::move(change));
}

bool Journal::Exported() const {
  std::lock_guard lock(mutex_);
  return exported_;
}

void Journal::MarkExported() {
  {
    std::lock_guard lock(mutex_);
    exported_ = true;
  }
  SetSetting(kExportedSetting, "yes");
}

int Journal::UnexportedRowsRead() const {
  if (Exported()) return 0;
  int count = 0;
  for (const auto& [id, cells] : loadedRows_) {
    for (int c = 0; c < kColumnCount; ++c) {
      if (c != kColumnSeq && !cells[static_cast<size_t>(c)].empty()) {
        ++count;
        break;
      }
    }
  }
  return count;
}

void Journal::ContentChanged() {
  {
    std::lock_guard lock(mutex_);
    if (!exported_) return;
    exported_ = false;
  }
  SetSetting(kExportedSetting, "no");
}

void Journal::SetStateListener(std::function<void(bool, const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  stateListener_ = std::move(listener);
}

bool Journal::Flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queuedCount_;
  const std::uint64_t failedBefore = failedAttempts_;
  flushWanted_ = true;
  wake_.notify_all();
  committed_.wait(lock,
                  [&] { return committedCount_ >= target || failedAttempts_ > failedBefore; });
  return committedCount_ >= target;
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
  ContentChanged();
  Change change{Change::Kind::Append};
  change.id = id;
  change.cells = cells;
  Enqueue(std::move(change));
}

void Journal::CellsWritten(RowId id, int firstColumn, const Text* texts, int count) {
  // Renumbering 序 (a compaction) leaves the content as the export wrote it.
  if (firstColumn != kColumnSeq || count > 1) ContentChanged();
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
    pages_.clear();
    settings_.clear();
    firstFormatRows_ = false;
    exported_ = false;
  }
  Enqueue(Change{Change::Kind::RemoveAll});
}

void Journal::DetailsCleared() {
  ContentChanged();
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
    // At rest the writer waits for a change; behind, for the next try, a flush or the end.
    if (behind_) {
      wake_.wait_until(lock, retryAt_, [&] { return stopping_ || flushWanted_; });
    } else {
      wake_.wait(lock, [&] { return stopping_ || flushWanted_ || !pending_.empty(); });
    }
    if (pending_.empty()) {
      flushWanted_ = false;
      committed_.notify_all();
      if (stopping_) return;
      continue;
    }
    if (!behind_) {
      // Gather what comes within the period, so that a busy run costs one commit per period.
      const auto due = oldestPending_ + kCommitPeriod;
      wake_.wait_until(lock, due, [&] { return stopping_ || flushWanted_; });
    }
    batch.swap(pending_);
    const bool wasBehind = behind_;
    lock.unlock();
    const bool ok = database_->Apply(batch);
    const std::string reason = ok ? std::string() : database_->Error();
    lock.lock();
    // Told before the outcome is published, so that a Flush that returns finds the news
    // delivered.
    if (ok == wasBehind && stateListener_) {
      const auto tell = stateListener_;
      lock.unlock();
      tell(!ok, reason);
      lock.lock();
    }
    if (ok) {
      ++commits_;
      committedCount_ += batch.size();
      batch.clear();
      if (pending_.empty()) flushWanted_ = false;
      behind_ = false;
      writeError_.clear();
    } else {
      // Kept, in front of whatever came meanwhile, and tried again later.
      ++failedAttempts_;
      batch.insert(batch.end(), std::make_move_iterator(pending_.begin()),
                   std::make_move_iterator(pending_.end()));
      pending_.swap(batch);
      batch.clear();
      oldestPending_ = std::chrono::steady_clock::now();
      retryAt_ = oldestPending_ + kRetryPeriod;
      flushWanted_ = false;
      behind_ = true;
      writeError_ = reason;
    }
    committed_.notify_all();
    // The last try at the end failed: what is queued cannot be kept.
    if (!ok && stopping_) return;
  }
}

}  // namespace qorvex
