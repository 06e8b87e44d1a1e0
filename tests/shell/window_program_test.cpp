// The program around a window: which journal it opens, when the table counts as restored (as
// opening reports it, not as the command line asked), and what the user is told.
#include "shell/window_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/files.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

class WindowProgramTest : public ::testing::Test {
 protected:
  // A journal file holding two companies found by one search.
  fs::path MakeJournal(const std::string& name) {
    const fs::path path = folder_ / name;
    JournalOpenResult opened = Journal::Open(path);
    EXPECT_TRUE(opened.journal) << opened.message;
    ResultTable table;
    opened.journal->Attach(table, false);
    opened.journal->SetProgress(SearchKey{"kw", "", ""}, SearchProgress::Started);
    table.AppendCompany("qv1", "A");
    table.AppendCompany("qv2", "B");
    EXPECT_TRUE(opened.journal->Flush());
    return path;
  }

  struct Told {
    std::vector<std::string> now;
    std::vector<std::string> later;
    std::vector<std::vector<SearchKey>> restored;
  };
  WindowProgramHooks Hooks(Told& told) {
    WindowProgramHooks hooks;
    hooks.tellNow = [&told](const std::string& text) { told.now.push_back(text); };
    hooks.tellLater = [&told](const std::string& text) { told.later.push_back(text); };
    hooks.showRestored = [&told](const std::vector<SearchKey>& searches) {
      told.restored.push_back(searches);
    };
    return hooks;
  }

  JournalRequest Request(bool resume, const fs::path& named = {}) const {
    JournalRequest request;
    request.resume = resume;
    request.named = named;
    request.folder = folder_;
    return request;
  }

  testing::TempDir dir_{"qorvex-program"};
  const fs::path folder_ = dir_.path();
  // A window that draws nothing; the program only hands the session to it.
  testing::FakeFrontEnd window_;
};

TEST_F(WindowProgramTest, TableCountsAsRestoredWhenOpeningFilledItFromTheFile) {
  const fs::path named = MakeJournal("named.sqlite");
  const struct {
    const char* name;
    bool resume;
    fs::path named;
    bool restored;
    int rows;
    size_t notices;  // told later: which journal was resumed, or that there was none
  } cases[] = {
      // First, while the folder has no window journal yet.
      {"resume with nothing to resume", true, {}, true, 0, 1},
      {"neither: the folder's first free journal, empty", false, {}, false, 0, 0},
      {"a named journal", false, named, true, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResultTable table;
    WindowSession session(window_, table);
    Told told;
    WindowProgram program(session, table, Request(c.resume, c.named), Hooks(told));
    ASSERT_NE(program.journal(), nullptr);
    EXPECT_EQ(program.Restored(), c.restored);
    EXPECT_EQ(table.RowCount(), c.rows);
    EXPECT_TRUE(told.now.empty());
    EXPECT_EQ(told.later.size(), c.notices);
    ASSERT_EQ(told.restored.size(), c.restored ? 1u : 0u);
    if (c.rows > 0) {
      EXPECT_EQ(told.restored[0], (std::vector<SearchKey>{{"kw", "", ""}}));
    }
    program.Finish();
  }
}

TEST_F(WindowProgramTest, ResumeTakesTheFoldersJournalAndSaysWhich) {
  const fs::path path = MakeJournal(WindowJournalPath(folder_, 1).filename().string());
  ResultTable table;
  WindowSession session(window_, table);
  Told told;
  WindowProgram program(session, table, Request(true), Hooks(told));
  ASSERT_NE(program.journal(), nullptr);
  EXPECT_TRUE(program.Restored());
  EXPECT_EQ(table.RowCount(), 2);
  ASSERT_EQ(told.later.size(), 1u);
  EXPECT_EQ(told.later[0], "已恢复 " + path.string() + "（2 条）");
}

TEST_F(WindowProgramTest, AJournalThatCannotBeUsedIsToldAtOnceAndNothingIsKept) {
  // A folder where the journal's file would be.
  const fs::path blocked = folder_ / "blocked.sqlite";
  fs::create_directories(blocked);
  ResultTable table;
  WindowSession session(window_, table);
  Told told;
  WindowProgram program(session, table, Request(false, blocked), Hooks(told));
  EXPECT_EQ(program.journal(), nullptr);
  EXPECT_FALSE(program.Restored());
  ASSERT_EQ(told.now.size(), 1u);
  const std::string tail = "\n该文件保持原样，表格不会被保存。";
  ASSERT_GT(told.now[0].size(), tail.size());
  EXPECT_EQ(told.now[0].rfind("这不是本程序的记录文件（" + blocked.string(), 0), 0u) << told.now[0];
  EXPECT_EQ(told.now[0].substr(told.now[0].size() - tail.size()), tail);
  EXPECT_TRUE(told.restored.empty());
  program.Finish();  // nothing to flush
}

}  // namespace
}  // namespace qorvex
