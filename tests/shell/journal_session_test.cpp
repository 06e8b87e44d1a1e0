// Which journal a window gets: a file of its own beside other windows, the most recent free one
// on resume (named in the notice), and a named file that another owner holds refused.
#include "shell/journal_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/files.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

class JournalSessionTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with an empty folder
  // path.
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  // Leaves the named path unset, so the session has to choose among the folder's numbered
  // journals.
  JournalRequest Request(bool resume) const {
    JournalRequest request;
    request.resume = resume;
    request.folder = folder_;
    return request;
  }

  // A window journal of the folder holding n companies, last written `age` ago.
  void MakeJournal(int number, int n, std::chrono::minutes age) {
    const fs::path path = WindowJournalPath(folder_, number);
    {
      JournalOpenResult opened = Journal::Open(path);
      ASSERT_TRUE(opened.journal) << opened.message;
      ResultTable table;
      opened.journal->Attach(table, false);
      // Keys start at number * 100, so journal 2 with five companies holds qv200 to qv204 and no
      // two journals share a key while n stays within 100.
      for (int i = 0; i < n; ++i)
        table.AppendCompany("qv" + std::to_string(number * 100 + i), "n");
    }
    // The journal was destroyed at the end of the block above, so nothing written while closing it
    // can replace the time set here.
    const auto when = fs::file_time_type::clock::now() - age;
    fs::last_write_time(path, when);
    std::error_code ignored;
    // The side file gets the same age when there is one; the error_code overload keeps a missing
    // one from throwing.
    fs::last_write_time(path.string() + "-wal", when, ignored);
  }

  // Must stay declared before folder_, which is initialised from it.
  testing::TempDir temp_{"qorvex-session"};
  const fs::path folder_ = temp_.path();
};

TEST_F(JournalSessionTest, EachWindowKeepsItsOwnFile) {
  ResultTable first;
  ResultTable second;
  JournalSession a = OpenJournalSession(first, Request(false));
  ASSERT_TRUE(a.journal) << a.problem;
  JournalSession b = OpenJournalSession(second, Request(false));
  ASSERT_TRUE(b.journal) << b.problem;
  EXPECT_EQ(a.journal->Path(), WindowJournalPath(folder_, 1));
  EXPECT_EQ(b.journal->Path(), WindowJournalPath(folder_, 2));

  first.AppendCompany("qv1", "first");
  second.AppendCompany("qv2", "second");
  ASSERT_TRUE(a.journal->Flush());
  ASSERT_TRUE(b.journal->Flush());
  // Both sessions let go of their files here, so that the loop can open them again and read what
  // was flushed.
  a.journal.reset();
  b.journal.reset();
  for (const auto& [number, key] : {std::pair{1, "qv1"}, std::pair{2, "qv2"}}) {
    JournalOpenResult opened = Journal::Open(WindowJournalPath(folder_, number));
    ASSERT_TRUE(opened.journal);
    ResultTable table;
    opened.journal->Attach(table, true);
    // Exactly one row shows that the other window's company did not land in this file.
    ASSERT_EQ(table.RowCount(), 1);
    EXPECT_EQ(table.GetCell(0, kColumnId), key);
  }
}

TEST_F(JournalSessionTest, ResumeTakesTheMostRecentFreeJournalAndSaysWhich) {
  // The ages put the journals in the order 2, 1, 3, which differs from their numbering, and the
  // row counts 3, 5 and 7 tell which one was restored.
  MakeJournal(1, 3, std::chrono::minutes(30));
  MakeJournal(2, 5, std::chrono::minutes(5));
  MakeJournal(3, 7, std::chrono::minutes(60));
  ASSERT_EQ(JournalsByRecency(folder_),
            (std::vector<fs::path>{WindowJournalPath(folder_, 2), WindowJournalPath(folder_, 1),
                                   WindowJournalPath(folder_, 3)}));

  ResultTable table;
  JournalSession latest = OpenJournalSession(table, Request(true));
  ASSERT_TRUE(latest.journal) << latest.problem;
  EXPECT_TRUE(latest.restored);
  EXPECT_EQ(table.RowCount(), 5);
  EXPECT_NE(latest.notice.find(WindowJournalPath(folder_, 2).string()), std::string::npos)
      << latest.notice;

  // While that window holds it, the next resume takes the next most recent one.
  ResultTable other;
  JournalSession next = OpenJournalSession(other, Request(true));
  ASSERT_TRUE(next.journal) << next.problem;
  EXPECT_EQ(next.journal->Path(), WindowJournalPath(folder_, 1));
  EXPECT_EQ(other.RowCount(), 3);
  EXPECT_NE(next.notice.find(WindowJournalPath(folder_, 1).string()), std::string::npos)
      << next.notice;

  // A window without --resume takes a free file and opens empty.
  ResultTable plain;
  // Both earlier sessions are still in scope and hold files 2 and 1, which leaves 3. It was
  // written with seven companies, yet the table must stay empty.
  JournalSession fresh = OpenJournalSession(plain, Request(false));
  ASSERT_TRUE(fresh.journal) << fresh.problem;
  EXPECT_EQ(fresh.journal->Path(), WindowJournalPath(folder_, 3));
  EXPECT_FALSE(fresh.restored);
  EXPECT_EQ(plain.RowCount(), 0);
}

TEST_F(JournalSessionTest, ANamedJournalInUseIsRefusedAndLeftToItsOwner) {
  const fs::path path = folder_ / "named.journal";
  ResultTable table;
  JournalRequest request;
  request.named = path;
  JournalSession owner = OpenJournalSession(table, request);
  ASSERT_TRUE(owner.journal) << owner.problem;
  ResultTable other;
  JournalSession refused = OpenJournalSession(other, request);
  EXPECT_FALSE(refused.journal);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // text after the bracket open.
  EXPECT_EQ(refused.problem.rfind("记录文件正被另一个窗口使用（", 0), 0u) << refused.problem;
  // The owner must still be able to record and flush a row after the refused attempt.
  table.AppendCompany("qv1", "n");
  EXPECT_TRUE(owner.journal->Flush());
}

}  // namespace
}  // namespace qorvex
