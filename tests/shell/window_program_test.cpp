// The program around a window: which journal it opens, when the table counts as restored (as
// opening reports it, not as the command line asked), and what the user is told.
#include "shell/window_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collect/front_options.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/support/journal_probe.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;
using testing::Gbk;
using testing::JournalRows;

SiteConfig Site(const std::string& host) {
  SiteConfig site;
  site.searchUrlPrefix = "http://" + host + "/scom?kw=";
  site.companyPageBase = "http://" + host + "/";
  site.companyLinkMarker = host + "/";
  return site;
}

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

  // A window journal of the folder holding n companies, made on site (none recorded when
  // empty), exported or not.
  fs::path MakeWindowJournal(int number, int n, const std::optional<SiteConfig>& site,
                             bool exported = false) {
    const fs::path path = WindowJournalPath(folder_, number);
    JournalOpenResult opened = Journal::Open(path);
    EXPECT_TRUE(opened.journal) << opened.message;
    ResultTable table;
    opened.journal->Attach(table, false);
    if (site) {
      for (const auto& [name, value] : SiteAsSettings(*site))
        opened.journal->SetSetting(name, value);
    }
    opened.journal->SetProgress(SearchKey{"kw", "", ""}, SearchProgress::DetailsDone);
    for (int i = 1; i <= n; ++i)
      table.AppendCompany("qv" + std::to_string(i), "n");
    if (exported) opened.journal->MarkExported();
    EXPECT_TRUE(opened.journal->Flush());
    return path;
  }

  // A window on its core, at rest, whose fetches find nothing; the program over it as the
  // windows' main() makes it.
  struct Window {
    testing::FakeFrontEnd front;
    WindowCore core;
    std::vector<SiteConfig> usedSites;
    std::unique_ptr<WindowProgram> program;
  };
  std::unique_ptr<Window> StartWindow(const std::vector<bool>& answers, JournalRequest request,
                                      Told& told) {
    auto window = std::make_unique<Window>();
    for (bool answer : answers)
      window->front.AddAnswer(answer);
    window->front.SetDefaultAnswer(false);
    window->core.Start(window->front, request.site,
                       [](const Text&, const Text&, int) { return FetchOutcome(); }, {});
    WindowProgramHooks hooks = Hooks(told);
    Window* w = window.get();
    hooks.useSite = [w](const SiteConfig& site) {
      w->usedSites.push_back(site);
      EXPECT_TRUE(w->core.UseSite(site));
    };
    window->program = std::make_unique<WindowProgram>(window->core.session(), window->core.table(),
                                                      std::move(request), std::move(hooks));
    return window;
  }
  static std::vector<testing::FakeFrontEnd::Line> Questions(const Window& window) {
    std::vector<testing::FakeFrontEnd::Line> questions;
    for (const auto& line : window.front.Said()) {
      if (line.kind == "question") questions.push_back(line);
    }
    return questions;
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

// A plain start finds the last session's rows never exported: it asks, Yes brings them back, No
// starts empty on the same file, which keeps them and offers them again once more.
TEST_F(WindowProgramTest, APlainStartOffersRowsNeverExportedUntilTheSecondNo) {
  const fs::path path = MakeWindowJournal(1, 3, Site("a.test"));
  const std::string first =
      "上次采集的 3 行尚未导出\r\n是否恢复到表格中\r\n（选“否”则从空表开始，数据仍保留，"
      "下次启动时再问）";
  const std::string last =
      "上次采集的 3 行尚未导出\r\n是否恢复到表格中\r\n（选“否”则从空表开始，数据仍保留，"
      "以后不再询问）";
  const struct {
    bool answer;
    const char* asked;  // nothing when no question is expected
  } starts[] = {{false, first.c_str()}, {false, last.c_str()}, {false, nullptr}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.asked ? start.asked : "not asked");
    Told told;
    auto window = StartWindow({start.answer}, Request(false), told);
    ASSERT_NE(window->program->journal(), nullptr);
    EXPECT_EQ(window->program->journal()->Path(), path);
    EXPECT_FALSE(window->program->Restored());
    EXPECT_EQ(window->core.table().RowCount(), 0);
    const auto questions = Questions(*window);
    if (start.asked) {
      ASSERT_EQ(questions.size(), 1u);
      EXPECT_EQ(questions[0].question, Question::Restore);
      EXPECT_EQ(questions[0].text, start.asked);
    } else {
      EXPECT_TRUE(questions.empty());
    }
    EXPECT_TRUE(told.now.empty());
    EXPECT_TRUE(told.restored.empty());
    window->program->Finish();
    EXPECT_EQ(JournalRows(path), 3);
  }
}

TEST_F(WindowProgramTest, YesBringsTheRowsBackAndAnExportedJournalIsNotOffered) {
  const fs::path path = MakeWindowJournal(1, 2, Site("a.test"));
  {
    Told told;
    auto window = StartWindow({false}, Request(false), told);  // No, once
  }
  {
    Told told;
    auto window = StartWindow({true}, Request(false), told);
    EXPECT_TRUE(window->program->Restored());
    EXPECT_EQ(window->core.table().RowCount(), 2);
    ASSERT_EQ(told.restored.size(), 1u);
    ASSERT_EQ(Questions(*window).size(), 1u);
    // Brought back, they count as never exported: a clear asks.
    window->core.session().DeleteAllRows();
    ASSERT_EQ(Questions(*window).size(), 2u);
    EXPECT_EQ(Questions(*window)[1].text.rfind("表中有 2 行尚未导出", 0), 0u);
    EXPECT_EQ(window->core.table().RowCount(), 2);
  }
  {
    // The Yes started the count of Noes afresh.
    Told told;
    auto window = StartWindow({false}, Request(false), told);
    ASSERT_EQ(Questions(*window).size(), 1u);
    EXPECT_NE(Questions(*window)[0].text.find("下次启动时再问"), std::string::npos);
  }
  fs::remove(path);
  MakeWindowJournal(1, 2, Site("a.test"), true);
  Told told;
  auto window = StartWindow({}, Request(false), told);
  EXPECT_TRUE(Questions(*window).empty());
  EXPECT_FALSE(window->program->Restored());
  // Exported rows go without a question, too.
  window->core.session().DeleteAllRows();
  EXPECT_TRUE(Questions(*window).empty());
  ASSERT_TRUE(window->program->journal()->Flush());
  EXPECT_EQ(JournalRows(WindowJournalPath(folder_, 1)), 0);
}

// The first search after a start that left the rows in the file asks before it empties the file;
// so does 清空全部 on the empty table. 清空信息 leaves the file's rows alone.
TEST_F(WindowProgramTest, ANewSearchAsksBeforeItEmptiesAJournalOfRowsNeverExported) {
  const fs::path path = MakeWindowJournal(1, 3, Site("a.test"));
  Told told;
  // No to bringing them back, No to each clear, then Yes to the search.
  auto window = StartWindow({false, false, false, true}, Request(false), told);
  WindowSession& session = window->core.session();
  window->front.SetBox(EditBox::Keyword, Gbk("手机"));
  session.StartCompanySearch();
  session.DeleteAllRows();
  session.ClearDetails();
  auto questions = Questions(*window);
  ASSERT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[1].question, Question::Discard);
  EXPECT_EQ(questions[1].text,
            "上次采集的 3 行尚未导出，仍保存在记录文件中，开始采集公司会清除它们\r\n是否继续");
  EXPECT_EQ(questions[2].text,
            "上次采集的 3 行尚未导出，仍保存在记录文件中，清空全部会删除它们\r\n是否继续");
  ASSERT_TRUE(window->program->journal()->Flush());
  EXPECT_EQ(JournalRows(path), 3);

  session.StartCompanySearch();
  EXPECT_EQ(Questions(*window).size(), 4u);
  ASSERT_TRUE(window->core.engine().WaitForQuiet(std::chrono::seconds(10)));
  ASSERT_TRUE(window->program->journal()->Flush());
  EXPECT_EQ(JournalRows(path), 0);
  // The file now holds the new search, and the site its rows come from.
  EXPECT_EQ(window->program->journal()->SearchKeys(),
            (std::vector<SearchKey>{{Gbk("手机"), "", ""}}));
  EXPECT_EQ(SiteOfSettings(window->program->journal()->Settings())->searchUrlPrefix,
            SiteConfig().searchUrlPrefix);
  // Once emptied there is nothing left to ask about.
  session.DeleteAllRows();
  EXPECT_EQ(Questions(*window).size(), 4u);
}

// The journal records its rows' site: rows come back with it when no site was named, and are
// refused when another one was.
TEST_F(WindowProgramTest, TheRowsSiteComesWithThemAndAnotherNamedSiteIsRefused) {
  const fs::path path = MakeWindowJournal(1, 2, Site("a.test"));
  const fs::path named = folder_ / "named.sqlite";
  fs::copy_file(path, named);
  const struct {
    const char* name;
    bool resume;
    fs::path named;
    std::optional<SiteConfig> given;
    bool restored;
    const char* usedSite;  // host the window switched to, if any
  } cases[] = {
      {"resume without a site", true, {}, std::nullopt, true, "a.test"},
      {"resume with the same site", true, {}, Site("a.test"), true, nullptr},
      {"resume with another site", true, {}, Site("b.test"), false, nullptr},
      {"named without a site", false, named, std::nullopt, true, "a.test"},
      {"named with another site", false, named, Site("b.test"), false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalRequest request = Request(c.resume, c.named);
    request.site = c.given.value_or(SiteConfig());
    request.siteGiven = c.given.has_value();
    Told told;
    auto window = StartWindow({}, request, told);
    EXPECT_EQ(window->program->Restored(), c.restored);
    EXPECT_EQ(window->core.table().RowCount(), c.restored ? 2 : 0);
    if (c.usedSite) {
      ASSERT_EQ(window->usedSites.size(), 1u);
      EXPECT_TRUE(SameSite(window->usedSites[0], Site(c.usedSite)));
      EXPECT_TRUE(SameSite(window->core.engine().Config(), Site(c.usedSite)));
    } else {
      EXPECT_TRUE(window->usedSites.empty());
    }
    if (c.restored) {
      EXPECT_TRUE(SameSite(window->program->Site(), Site("a.test")));
      continue;
    }
    const std::string why = "记录文件 " + (c.resume ? path : named).string() +
                            " 的数据来自另一个站点（http://a.test/scom?kw=），而本窗口的站点是 "
                            "http://b.test/scom?kw=，两者不能混在一起。";
    if (c.resume) {
      // Refused as the command line refuses it; the window journals on, and the file's rows
      // are kept until a clear the user agrees to.
      ASSERT_EQ(told.later.size(), 1u);
      EXPECT_EQ(told.later[0], "未恢复：" + why + "\n本窗口的记录保存在 " + path.string());
      ASSERT_NE(window->program->journal(), nullptr);
      window->core.session().DeleteAllRows();
      ASSERT_EQ(Questions(*window).size(), 1u);
      EXPECT_EQ(Questions(*window)[0].text.rfind("上次采集的 2 行尚未导出", 0), 0u);
    } else {
      ASSERT_EQ(told.now.size(), 1u);
      EXPECT_EQ(told.now[0], why + "\n该文件保持原样，表格不会被保存。");
      EXPECT_EQ(window->program->journal(), nullptr);
    }
  }
  EXPECT_EQ(JournalRows(path), 2);
  EXPECT_EQ(JournalRows(named), 2);
}

// Rows of a file that does not say their site are taken to be the window's, and recorded so.
TEST_F(WindowProgramTest, AJournalWithoutASiteTakesTheWindowsOnce) {
  const fs::path path = MakeWindowJournal(1, 2, std::nullopt);
  JournalRequest request = Request(true);
  request.site = Site("c.test");
  request.siteGiven = true;
  Told told;
  auto window = StartWindow({}, request, told);
  ASSERT_TRUE(window->program->Restored());
  const std::optional<SiteConfig> recorded = SiteOfSettings(window->program->journal()->Settings());
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(SameSite(*recorded, Site("c.test")));
}

}  // namespace
}  // namespace qorvex
