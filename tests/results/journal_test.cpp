// The result journal: what a reopened file holds after every kind of table change, under
// concurrent writers, and how files that are not good journals are refused untouched.
#include "results/journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/full_disk_vfs.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  fs::path File(const std::string& name) const { return dir_ / name; }

  testing::TempDir dir_{"qorvex-journal"};
};

std::vector<std::pair<RowId, RowCells>> AllRows(const ResultTable& table) {
  return table.RowsBetween(0, table.LastIssuedId(), 1 << 30);
}

// The rows a journal file holds, as a fresh table restored from it shows them.
std::vector<std::pair<RowId, RowCells>> Reopened(const fs::path& path) {
  JournalOpenResult opened = Journal::Open(path);
  EXPECT_EQ(opened.error, JournalError::None) << opened.message;
  if (!opened.journal) return {};
  ResultTable table;
  opened.journal->Attach(table, true);
  return AllRows(table);
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST_F(JournalTest, ReopenedFileHoldsTheTableAfterEveryKindOfChange) {
  const fs::path path = File("j.db");
  ResultTable table;
  {
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_EQ(opened.error, JournalError::None) << opened.message;
    EXPECT_TRUE(opened.journal->Created());
    opened.journal->Attach(table, false);
    const RowId a = table.AppendCompany("qv1", "Alpha");
    const RowId b = table.AppendCompany("qv2", "Beta");
    const RowId c = table.AppendCompany("qv3", "Gamma");
    table.AppendRow();
    table.AppendCompany("qv5", std::string("\xC3\xFB\0x", 4));  // bytes, a zero among them
    table.SetCellsById(a, kColumnContact, {"Li", "13800000000", "010-1", "", "a@b.c", "", "X"});
    table.SetCell(1, kColumnContact, "Wang");
    table.BlankRowById(b);
    table.CompactTable();  // removes b and the empty row, renumbers
    table.SetCellById(c, kColumnQQ, "12345");
    table.DeleteRow(0);  // a
    ASSERT_TRUE(opened.journal->Flush());
  }
  EXPECT_EQ(Reopened(path), AllRows(table));
  ASSERT_EQ(table.RowCount(), 2);
  EXPECT_EQ(table.GetCell(0, kColumnSeq), "2");  // a deletion alone does not renumber
  EXPECT_EQ(table.GetCell(1, kColumnName), std::string("\xC3\xFB\0x", 4));

  // Clearing the details and then every row is recorded too.
  {
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_TRUE(opened.journal);
    EXPECT_FALSE(opened.journal->Created());
    ResultTable again;
    opened.journal->Attach(again, true);
    again.ClearDetails();
  }
  const auto cleared = Reopened(path);
  ASSERT_EQ(cleared.size(), 2u);
  for (const auto& [id, cells] : cleared) {
    for (int column = kColumnContact; column <= kColumnAddress; ++column)
      EXPECT_TRUE(cells[column].empty());
    EXPECT_FALSE(cells[kColumnId].empty());
  }
  {
    JournalOpenResult opened = Journal::Open(path);
    ResultTable again;
    opened.journal->Attach(again, true);
    again.DeleteAllRows();
  }
  EXPECT_TRUE(Reopened(path).empty());
}

TEST_F(JournalTest, RestoredRowsKeepTheirIdsSoLaterWritesFindTheirCompany) {
  const fs::path path = File("ids.db");
  RowId kept = 0;
  {
    ResultTable table;
    JournalOpenResult opened = Journal::Open(path);
    opened.journal->Attach(table, false);
    for (int i = 0; i < 5; ++i)
      table.AppendCompany("qv" + std::to_string(i), "n" + std::to_string(i));
    kept = table.IdAt(3);
    table.DeleteRow(1);
  }
  ResultTable table;
  {
    JournalOpenResult opened = Journal::Open(path);
    opened.journal->Attach(table, true);
    EXPECT_EQ(table.IndexOf(kept), 2);
    EXPECT_TRUE(table.SetCellById(kept, kColumnContact, "Zhao"));
    // New rows never take an id a restored row has.
    const RowId fresh = table.AppendCompany("qv9", "n9");
    EXPECT_GT(fresh, kept);
  }
  const auto rows = Reopened(path);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].first, kept);
  EXPECT_EQ(rows[2].second[kColumnId], "qv3");
  EXPECT_EQ(rows[2].second[kColumnContact], "Zhao");
}

TEST_F(JournalTest, SearchMarksSurviveAndAClearForgetsThem) {
  const fs::path path = File("marks.db");
  const SearchKey one{"kw", "area", ""};
  const SearchKey two{"kw", "", "x"};
  {
    ResultTable table;
    JournalOpenResult opened = Journal::Open(path);
    opened.journal->Attach(table, false);
    table.AppendCompany("qv1", "n");
    opened.journal->SetProgress(one, SearchProgress::DetailsDone);
    opened.journal->SetProgress(two, SearchProgress::Started);
  }
  {
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_TRUE(opened.journal);
    EXPECT_EQ(opened.journal->Progress(one), SearchProgress::DetailsDone);
    EXPECT_EQ(opened.journal->Progress(two), SearchProgress::Started);
    EXPECT_EQ(opened.journal->Progress(SearchKey{"kw", "", ""}), std::nullopt);
    ResultTable table;
    opened.journal->Attach(table, true);
    table.DeleteAllRows();
    EXPECT_EQ(opened.journal->Progress(one), std::nullopt);
  }
  JournalOpenResult opened = Journal::Open(path);
  EXPECT_EQ(opened.journal->Progress(one), std::nullopt);
}

// Whether the rows are what an export wrote is kept with the file; the next change of a row's
// content undoes it, a compaction's renumbering does not.
TEST_F(JournalTest, TheExportedMarkSurvivesUntilTheContentChanges) {
  const struct {
    const char* name;
    void (*change)(ResultTable&);
    bool exported;
    int unexportedRead;  // what a later session counts as never exported
  } cases[] = {
      {"nothing", [](ResultTable&) {}, true, 0},
      {"renumbered", [](ResultTable& t) { t.SetCell(0, kColumnSeq, "7"); }, true, 0},
      {"row deleted", [](ResultTable& t) { t.DeleteRow(0); }, true, 0},
      {"same detail again", [](ResultTable& t) { t.SetCell(1, kColumnContact, "who"); }, false, 2},
      {"details cleared", [](ResultTable& t) { t.ClearDetails(); }, false, 2},
      {"row appended", [](ResultTable& t) { t.AppendCompany("qv3", "n"); }, false, 3},
      {"blank row appended", [](ResultTable& t) { t.AppendRow(); }, false, 2},
      {"cleared", [](ResultTable& t) { t.DeleteAllRows(); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = File(std::string("exported-") + c.name + ".db");
    {
      ResultTable table;
      JournalOpenResult opened = Journal::Open(path);
      ASSERT_TRUE(opened.journal) << opened.message;
      opened.journal->Attach(table, false);
      table.AppendCompany("qv1", "a");
      table.AppendCompany("qv2", "b");
      table.SetCell(1, kColumnContact, "who");
      EXPECT_FALSE(opened.journal->Exported());
      opened.journal->MarkExported();
      EXPECT_TRUE(opened.journal->Exported());
      c.change(table);
      EXPECT_EQ(opened.journal->Exported(), c.exported);
    }
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_TRUE(opened.journal) << opened.message;
    EXPECT_EQ(opened.journal->Exported(), c.exported);
    // The rows a later session would offer to bring back: those holding anything besides 序.
    EXPECT_EQ(opened.journal->UnexportedRowsRead(), c.unexportedRead);
  }
}

// Appends, detail writes and compactions from many threads: the file ends up exactly as the
// table, every row with its own company's cells.
TEST_F(JournalTest, ConcurrentChangesLandInTheirOwnRows) {
  const fs::path path = File("busy.db");
  ResultTable table;
  {
    JournalOpenResult opened = Journal::Open(path);
    opened.journal->Attach(table, false);
    constexpr int kThreads = 6;
    constexpr int kPerThread = 300;
    std::atomic<bool> done{false};
    std::thread compactor([&] {
      while (!done.load()) {
        table.CompactTable();
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const std::string key = "qv" + std::to_string(t * kPerThread + i);
          const RowId id = table.AppendCompany(key, "name-" + key);
          if (i % 7 == 0) {
            table.BlankRowById(id);
          } else {
            table.SetCellsById(id, kColumnContact, {"c-" + key, "m-" + key});
          }
        }
      });
    }
    for (auto& w : workers)
      w.join();
    done.store(true);
    compactor.join();
    table.CompactTable();
    ASSERT_TRUE(opened.journal->Flush());
    EXPECT_GE(opened.journal->Commits(), 1u);
  }
  const auto rows = Reopened(path);
  EXPECT_EQ(rows, AllRows(table));
  for (const auto& [id, cells] : rows) {
    EXPECT_EQ(cells[kColumnName], "name-" + cells[kColumnId]);
    EXPECT_EQ(cells[kColumnContact], "c-" + cells[kColumnId]);
    EXPECT_EQ(cells[kColumnMobile], "m-" + cells[kColumnId]);
  }
}

// Makes an SQLite file with some other program's table in it.
void MakeForeignDatabase(const fs::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(JournalTest, FilesThatAreNotGoodJournalsAreRefusedAndLeftAsTheyAre) {
  // A good journal of several pages to damage.
  const fs::path good = File("good.db");
  {
    ResultTable table;
    JournalOpenResult opened = Journal::Open(good);
    opened.journal->Attach(table, false);
    for (int i = 0; i < 400; ++i)
      table.AppendCompany("qv" + std::to_string(i), std::string(100, 'n'));
  }
  const std::string goodBytes = ReadBytes(good);
  ASSERT_GT(goodBytes.size(), 16384u);

  struct Case {
    std::string name;
    std::string bytes;  // the file's content, when made from bytes
    const char* sql;    // otherwise the SQL that makes it
    JournalError expected;
  };
  std::string smashed = goodBytes;
  for (size_t i = 4096; i < 12288; ++i)
    smashed[i] = static_cast<char>(i * 37);
  const std::vector<Case> cases = {
      {"text", "keyword\tarea\n", nullptr, JournalError::NotAJournal},
      {"smashed", smashed, nullptr, JournalError::Damaged},
      {"truncated", goodBytes.substr(0, goodBytes.size() / 2), nullptr, JournalError::Damaged},
      {"foreign", "", "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('x');",
       JournalError::NotAJournal},
      {"newer", "",
       "PRAGMA application_id=1364351050; PRAGMA user_version=7; CREATE TABLE rows(id);",
       JournalError::NewerFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = File(c.name + ".db");
    if (c.sql) {
      MakeForeignDatabase(path, c.sql);
    } else {
      std::ofstream(path, std::ios::binary) << c.bytes;
    }
    const std::string before = ReadBytes(path);
    JournalOpenResult opened = Journal::Open(path);
    EXPECT_EQ(opened.error, c.expected) << opened.message;
    EXPECT_FALSE(opened.journal);
    EXPECT_NE(opened.message.find(path.string()), std::string::npos) << opened.message;
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  }
}

// Another program's database, left in WAL mode by a program that ended without folding its log
// into the file (as a crash does): folded = what the file itself holds, logged = what only the
// log holds.
void MakeDatabaseWithLog(const fs::path& path, const char* folded, const char* logged) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
  if (folded) {
    ASSERT_EQ(sqlite3_exec(db, folded, nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, logged, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The file and its two companions: content, or nothing when missing.
std::vector<std::optional<std::string>> FileAndLog(const fs::path& path) {
  std::vector<std::optional<std::string>> files;
  for (const char* suffix : {"", "-wal", "-shm"})
    files.push_back(testing::ReadFileIfAny(path.string() + suffix));
  return files;
}

TEST_F(JournalTest, AnotherProgramsDatabaseWithItsLogIsRefusedAndLeftExactlyAsItWas) {
  struct Case {
    const char* name;
    const char* folded;
    const char* logged;
  };
  const Case cases[] = {
      // The file itself reads as an empty database: its tables are in the log only.
      {"tables in the log", nullptr,
       "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('x');"},
      {"rows in the log", "CREATE TABLE notes(text TEXT);", "INSERT INTO notes VALUES('x');"},
      {"its own application id", "PRAGMA application_id=7; CREATE TABLE notes(text TEXT);",
       "INSERT INTO notes VALUES('x');"},
      {"our tables under another id", nullptr,
       "PRAGMA application_id=7; CREATE TABLE rows(id INTEGER PRIMARY KEY, c0 BLOB);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = File(std::string(c.name) + ".db");
    MakeDatabaseWithLog(path, c.folded, c.logged);
    const auto before = FileAndLog(path);
    ASSERT_TRUE(before[1] && !before[1]->empty()) << "the log should hold the last changes";
    ASSERT_TRUE(before[2].has_value());
    JournalOpenResult opened = Journal::Open(path);
    EXPECT_EQ(opened.error, JournalError::NotAJournal) << opened.message;
    EXPECT_FALSE(opened.journal);
    EXPECT_NE(opened.message.find(path.string()), std::string::npos) << opened.message;
    EXPECT_TRUE(FileAndLog(path) == before) << "the file or its companions changed";
  }
}

// A journal whose owner was killed before its log was folded into the file: what tells it from
// another program's database (its identity, even its tables) may be in the log only.
TEST_F(JournalTest, AJournalWhoseLogWasNeverFoldedIsReadWhole) {
  const fs::path path = File("live.journal");
  const fs::path copy = File("killed.journal");
  const SearchKey search{"kw", "", ""};
  {
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_TRUE(opened.journal) << opened.message;
    ResultTable table;
    opened.journal->Attach(table, false);
    for (int i = 0; i < 3; ++i)
      table.AppendCompany("qv" + std::to_string(i), "n" + std::to_string(i));
    opened.journal->SetProgress(search, SearchProgress::SearchDone);
    ASSERT_TRUE(opened.journal->Flush());
    // While the owner still runs, the file and its log are what a kill would leave.
    ASSERT_TRUE(fs::exists(path.string() + "-wal"));
    fs::copy_file(path, copy);
    fs::copy_file(path.string() + "-wal", copy.string() + "-wal");
  }
  JournalOpenResult opened = Journal::Open(copy);
  ASSERT_TRUE(opened.journal) << opened.message;
  EXPECT_FALSE(opened.journal->Created());
  EXPECT_EQ(opened.journal->Progress(search), SearchProgress::SearchDone);
  ResultTable table;
  opened.journal->Attach(table, true);
  EXPECT_EQ(table.RowCount(), 3);
}

// What a journal of the first format looks like: no settings and no arrived pages.
void ToFirstFormat(const fs::path& path) {
  MakeForeignDatabase(path, "DROP TABLE pages; DROP TABLE settings; PRAGMA user_version=1;");
}

// The first format recorded nothing of what shaped its rows: brought up to this one, its rows
// are told apart from rows whose settings are known, on every later open, until the table is
// cleared. One without rows or searches has nothing to tell.
TEST_F(JournalTest, RowsOfTheFirstFormatAreToldApartUntilTheTableIsCleared) {
  const fs::path path = File("old.journal");
  const fs::path empty = File("empty-old.journal");
  const SearchKey search{"kw", "", ""};
  for (const fs::path& file : {path, empty}) {
    ResultTable table;  // outlives the journal attached to it
    JournalOpenResult opened = Journal::Open(file);
    ASSERT_TRUE(opened.journal) << opened.message;
    if (file == path) {
      opened.journal->Attach(table, false);
      table.AppendCompany("qv1", "n1");
      opened.journal->SetProgress(search, SearchProgress::DetailsDone);
    }
  }
  ToFirstFormat(path);
  ToFirstFormat(empty);
  {
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_TRUE(opened.journal) << opened.message;
    EXPECT_TRUE(opened.journal->RowsFromFirstFormat());
    EXPECT_TRUE(opened.journal->Settings().empty());
    EXPECT_EQ(opened.journal->Progress(search), SearchProgress::DetailsDone);
    opened.journal->SetSetting("require", "none");
  }
  {
    ResultTable table;  // outlives the journal attached to it
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_TRUE(opened.journal) << opened.message;
    EXPECT_TRUE(opened.journal->RowsFromFirstFormat()) << "a setting recorded later";
    EXPECT_EQ(opened.journal->Settings(),
              (std::map<std::string, std::string>{{"require", "none"}}));
    opened.journal->Attach(table, true);
    EXPECT_EQ(table.RowCount(), 1);
    table.DeleteAllRows();
    EXPECT_FALSE(opened.journal->RowsFromFirstFormat());
  }
  for (const fs::path& file : {path, empty}) {
    SCOPED_TRACE(file.filename().string());
    JournalOpenResult opened = Journal::Open(file);
    ASSERT_TRUE(opened.journal) << opened.message;
    EXPECT_FALSE(opened.journal->RowsFromFirstFormat());
  }
}

TEST_F(JournalTest, AnEmptyFileBecomesAJournal) {
  const fs::path path = File("empty.db");
  std::ofstream(path).close();
  {
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_EQ(opened.error, JournalError::None) << opened.message;
    ResultTable table;
    opened.journal->Attach(table, false);
    table.AppendCompany("qv1", "n");
  }
  EXPECT_EQ(Reopened(path).size(), 1u);
}

// One owner per file: a second open is refused while the first holds it, and a closed owner
// lets go. (A killed owner in another process: journal_owner_posix_test.cpp.)
TEST_F(JournalTest, AJournalHasOneOwnerAtATime) {
  const fs::path path = File("owned.journal");
  {
    JournalOpenResult first = Journal::Open(path);
    ASSERT_TRUE(first.journal) << first.message;
    JournalOpenResult second = Journal::Open(path);
    EXPECT_FALSE(second.journal);
    EXPECT_EQ(second.error, JournalError::InUse);
    EXPECT_NE(second.message.find("in use"), std::string::npos) << second.message;
  }
  JournalOpenResult again = Journal::Open(path);
  EXPECT_TRUE(again.journal) << again.message;
}

// A commit that fails while the disk is full is kept and made once there is room again: no
// change is lost, a search mark never lands over rows that are not there, and the owner hears
// once that the journal is behind and once that it caught up.
TEST_F(JournalTest, CommitsThatFailOnAFullDiskAreKeptAndMadeLater) {
  FullDiskVfs disk;
  const fs::path path = File("full.journal");
  const SearchKey search{"k", "a", ""};
  std::vector<std::pair<RowId, RowCells>> expected;
  {
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_TRUE(opened.journal) << opened.message;
    std::mutex mutex;
    std::vector<bool> told;  // true: behind, false: caught up
    opened.journal->SetStateListener([&](bool behind, const std::string& reason) {
      std::lock_guard lock(mutex);
      told.push_back(behind);
      if (behind) {
        EXPECT_FALSE(reason.empty());
      }
    });
    ResultTable table;
    opened.journal->Attach(table, false);
    auto add = [&](int n, const std::string& tag) {
      for (int i = 0; i < n; ++i) {
        const int index = table.AppendRow();
        table.SetCell(index, kColumnId, tag + std::to_string(i));
      }
    };
    add(10, "before");
    ASSERT_TRUE(opened.journal->Flush());

    disk.full = true;
    add(10, "full");
    opened.journal->SetProgress(search, SearchProgress::SearchDone);
    EXPECT_FALSE(opened.journal->Flush());
    EXPECT_FALSE(opened.journal->Flush());
    EXPECT_GT(disk.refused.load(), 0);
    // What the file holds meanwhile: the rows before, and no mark.
    {
      JournalOpenResult reader = Journal::Open(path);
      EXPECT_EQ(reader.error, JournalError::InUse);
    }

    disk.full = false;
    add(5, "after");
    EXPECT_TRUE(opened.journal->Flush());
    EXPECT_TRUE(opened.journal->WriteError().empty()) << opened.journal->WriteError();
    expected = AllRows(table);
    opened.journal.reset();
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
  }
  const auto rows = Reopened(path);
  EXPECT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows, expected);
  JournalOpenResult reopened = Journal::Open(path);
  ASSERT_TRUE(reopened.journal);
  EXPECT_EQ(reopened.journal->Progress(search), SearchProgress::SearchDone);
}

}  // namespace
}  // namespace qorvex
