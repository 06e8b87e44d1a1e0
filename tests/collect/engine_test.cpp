/*
 * Runs the engine against canned pages, a front end that records what it is told and a real result
 * table, then checks the requests, rows, counters, panels and questions. A run's pages, boxes and
 * answers are set up first; the test then starts the run, waits for the engine to go quiet and
 * reads what was recorded. Tests about timing hold a page by its URL, wait until it is requested,
 * act while that fetch is in flight and then open it. Table-driven run tests build new fakes and a
 * new engine for each case, so no count carries over. The closing tests call the box and URL
 * functions directly, without an engine.
 */
#include "collect/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "tests/collect/engine_fixture.h"
#include "tests/support/fakes.h"

namespace qorvex {
namespace {

using namespace std::chrono_literals;
// The fixture, the pages and the fakes.
using namespace testing::pages;

// The details follow the search without a question here, so the one queued answer goes to the
// export question at the end.
TEST_F(EngineTest, SearchChainsIntoDetailsAndExports) {
  PutSearch("abc", 2, 25, {Companies(1, 20), Companies(21, 5)});
  frontEnd_.SetBox(EditBox::Keyword, "abc");
  frontEnd_.SetBox(EditBox::Filter, "x");
  frontEnd_.AddAnswer(true);
  const auto path = dir_ / "engine.csv";
  frontEnd_.SetSavePath(path.string());

  engine_->StartCompanySearch();
  Quiet();

  const std::string search = kPrefix + "abc&area=";
  // The address without a page number is fetched for the page and company counts, and page 1 is
  // then asked for again as p=1. A search of two pages therefore costs 1 + 2 requests before the
  // first contact page.
  EXPECT_EQ(CountRequests(search), 1);
  EXPECT_EQ(CountRequests(search + "&p=1"), 1);
  EXPECT_EQ(CountRequests(search + "&p=2"), 1);
  for (const Company& c : Companies(1, 25))
    EXPECT_EQ(CountRequests(c.ContactUrl()), 1);

  const CounterValues v = engine_->Counters();
  EXPECT_EQ(v.pageCount, 2);
  EXPECT_EQ(v.totalCount, 25);
  EXPECT_EQ(v.processedCount, 25);
  EXPECT_EQ(v.filteredCount, 0);
  EXPECT_EQ(v.validCount, 25);
  ASSERT_EQ(table_.RowCount(), 25);
  for (int i = 0; i < 25; ++i) {
    const RowCells row = table_.RowSnapshot(i);
    EXPECT_EQ(row[kColumnSeq], IntegerToText(i + 1));
    // Pages and details may finish in any order, so the expected values come from the row's own
    // id: "qv7" gives 7. This proves that a contact landed in the row of its own company, while
    // the sequence number above depends on position alone.
    const int n = std::stoi(row[kColumnId].substr(2));
    EXPECT_EQ(row[kColumnName], Gbk("公司" + std::to_string(n)));
    EXPECT_EQ(row[kColumnContact], Gbk("联系" + std::to_string(n)));
    EXPECT_EQ(row[kColumnMobile], "13800138000");
  }

  const std::vector<std::pair<int, std::string>> panels = {
      {0, " 关键字:abc"}, {1, "过滤字:x"}, {2, "地址:"},    {3, "共2页"},       {4, "共25条"},
      {5, "第25条"},      {6, "过滤0条"},  {7, "有效25条"}, {8, "状态:未开始"},
  };
  for (const auto& [i, text] : panels)
    EXPECT_EQ(frontEnd_.Panel(i), Gbk(text)) << i;
  // The end of a run has to leave the engine idle, the buttons usable and the timer period at 0,
  // however many runs were chained.
  EXPECT_TRUE(engine_->Idle());
  EXPECT_TRUE(frontEnd_.ButtonsEnabled());
  EXPECT_EQ(frontEnd_.TimerPeriod(), 0);

  const auto questions = frontEnd_.Questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].question, Question::Export);
  EXPECT_EQ(questions[0].text, Gbk("采集信息已完成\r\n是否导出"));
  EXPECT_EQ(questions[0].title, Gbk("完成"));
  EXPECT_EQ(questions[0].owner, Owner::None);
  // The proposed name joins its parts with hyphens and keeps an empty one: "abc", nothing, "x"
  // gives "abc--x".
  EXPECT_EQ(frontEnd_.ProposedNames(), std::vector<Text>{"abc--x.csv"});
  const std::string csv = ReadFile(path);
  EXPECT_EQ(csv.rfind(Gbk("序,ID,公司名,联系人,手机,电话,传真,邮箱,QQ,地址\r\n"), 0), 0u);
  // 26 line ends are the header and 25 rows, the last row being terminated too.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 26);
  EXPECT_TRUE(frontEnd_.Failures().empty());
  std::filesystem::remove(path);
}

// The listing holds 20 + 5 = 25 entries, all of them processed. Three add no row, the repeated 5
// and the known 2 and 3, so 22 are valid and the table ends with 2 + 22 = 24 rows.
TEST_F(EngineTest, AnAddingSearchKeepsTheRowsAndAddsEachIdOnce) {
  // Page 2 repeats company 5 of page 1; companies 2 and 3 are in the table already, 2 with its
  // details.
  std::vector<Company> second = Companies(21, 4);
  second.push_back({5});
  PutSearch("abc", 2, 25, {Companies(1, 20), second});
  frontEnd_.SetBox(EditBox::Keyword, "abc");
  frontEnd_.SetTicked(CheckBox::ConfirmDetails, true);
  // Answering no ends the run after the search, so the rows checked below are the search's work
  // alone.
  frontEnd_.AddAnswer(false);
  const RowId kept = table_.AppendCompany("qv2", Gbk("公司2"));
  table_.SetCellById(kept, kColumnContact, "Li");
  table_.AppendCompany("qv3", Gbk("公司3"));

  engine_->AddCompanySearch();
  Quiet();

  ASSERT_EQ(table_.RowCount(), 24);
  // The adding search leaves existing rows where they are, so an id taken before the run still
  // names the same row at the same index.
  EXPECT_EQ(table_.IndexOf(kept), 0);
  EXPECT_EQ(table_.GetCellById(kept, kColumnContact), "Li");
  std::set<Text> ids;
  for (int i = 0; i < table_.RowCount(); ++i)
    EXPECT_TRUE(ids.insert(table_.GetCell(i, kColumnId)).second) << i;
  for (const Company& c : Companies(1, 24))
    EXPECT_EQ(ids.count(c.Key()), 1u) << c.n;
  const CounterValues v = engine_->Counters();
  EXPECT_EQ(v.processedCount, 25);
  EXPECT_EQ(v.validCount, 22);

  // The plain search still starts from an empty table.
  frontEnd_.AddAnswer(false);
  // The plain search does not look for duplicates: the repeated company 5 gets a second row, which
  // makes 25 rows where the adding search ended with 24.
  engine_->StartCompanySearch();
  Quiet();
  EXPECT_EQ(table_.RowCount(), 25);
}

// A row that fails a required field is blanked first and removed only by a later compaction. An
// export that follows the run immediately can meet such rows and has to skip them itself.
TEST_F(EngineTest, AnExportAnsweredAtOnceLeavesOutTheBlankedRows) {
  PutSearch("abc", 1, 4, {Companies(1, 4)});
  // Two companies without a mobile number: required, so their rows are blanked.
  directory_.Put(Company{2}.ContactUrl(), ContactPage("联系2", ""));
  directory_.Put(Company{4}.ContactUrl(), ContactPage("联系4", ""));
  frontEnd_.SetBox(EditBox::Keyword, "abc");
  frontEnd_.SetTicked(CheckBox::RequireMobile, true);
  frontEnd_.AddAnswer(true);
  const auto path = dir_ / "blank.csv";
  frontEnd_.SetSavePath(path.string());

  engine_->StartCompanySearch();
  Quiet();

  const std::string csv = ReadFile(path);
  // Three line ends are the header, qv1 and qv3. A blanked row would show as a line starting with
  // commas, and qv3 takes number 2 because the numbers in the file leave no gap for the skipped
  // row.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
  EXPECT_EQ(csv.find("\r\n,,,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n1,qv1,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n2,qv3,"), std::string::npos) << csv;
  std::filesystem::remove(path);
}

// Each start is announced once its starting text stands in the last panel and the buttons are
// disabled, each stop once the buttons are enabled again: front ends count runs and freeze the
// running time by these announcements, never by the panel's text.
TEST_F(EngineTest, RunPhasesFollowTheStartsAndStops) {
  const struct {
    const char* label;
    bool search;  // start a company search; else press stop at rest
    bool pages;   // the search finds a page of companies
    int starts;
  } cases[] = {{"search chained into details", true, true, 2},
               {"search without pages", true, false, 1},
               {"stop at rest", false, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeFrontEnd frontEnd;
    FakeDirectory directory;
    ResultTable table;
    // Without pages the directory stays empty, so the first fetch fails and the search ends before
    // any details: one start instead of two.
    if (c.pages) {
      const std::string url = kPrefix + "&area=";
      directory.Put(url, SearchPage(1, 3, Companies(1, 3)));
      directory.Put(url + "&p=1", SearchPage(1, 3, Companies(1, 3)));
      for (const Company& company : Companies(1, 3))
        directory.Put(company.ContactUrl(), ContactPage("x"));
    }
    {
      // The inner block destroys the engine before the phases are read, so no announcement can
      // arrive while they are being checked.
      Engine engine(table, frontEnd, TestConfig(), directory.AsFetcher());
      if (c.search) {
        engine.StartCompanySearch();
      } else {
        engine.StopRun();
      }
      ASSERT_TRUE(engine.WaitForQuiet(10s));
    }
    const auto phases = frontEnd.Phases();
    int starts = 0;
    for (size_t i = 0; i < phases.size(); ++i) {
      if (phases[i].phase == RunPhase::Starting) {
        ++starts;
        EXPECT_EQ(phases[i].lastPanel, Gbk("正在开始")) << i;
        EXPECT_FALSE(phases[i].buttonsEnabled) << i;
        // A start may only be the first announcement or come directly after a stop. The chained
        // details therefore start only after the search has announced its own end.
        EXPECT_TRUE(i == 0 || phases[i - 1].phase == RunPhase::Stopped) << i;
      } else {
        EXPECT_TRUE(phases[i].buttonsEnabled) << i;
      }
    }
    EXPECT_EQ(starts, c.starts);
    // Even a stop at rest, which has no start, announces that the engine is stopped.
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back().phase, RunPhase::Stopped);
  }
}

// A no at this question ends everything: no contact page is fetched, no export question follows,
// and the company rows stay. Unlike the export question, this one is owned by the main window.
TEST_F(EngineTest, ConfirmTickedAndAnsweredNoKeepsTheCompanyRows) {
  PutSearch("", 1, 3, {Companies(1, 3)});
  frontEnd_.SetTicked(CheckBox::ConfirmDetails, true);
  frontEnd_.AddAnswer(false);
  engine_->StartCompanySearch();
  Quiet();
  const auto questions = frontEnd_.Questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].question, Question::StartDetails);
  EXPECT_EQ(questions[0].text, Gbk("采集公司已完成\r\n是否开始采集信息"));
  EXPECT_EQ(questions[0].title, Gbk("完成"));
  EXPECT_EQ(questions[0].owner, Owner::MainWindow);
  EXPECT_EQ(CountRequestsContaining("contact"), 0);
  EXPECT_EQ(table_.RowCount(), 3);
  EXPECT_TRUE(engine_->Idle());
  EXPECT_TRUE(frontEnd_.ButtonsEnabled());
}

TEST_F(EngineTest, SearchWithoutPagesEndsWithTheMessage) {
  struct Case {
    const char* label;
    // Without a value the address is not put into the directory, which makes the fetch fail.
    std::optional<std::string> summary;
    const char* panel3;
  };
  // A missing page count reads as 0, while a negative one is shown as it came. Neither leads to a
  // page request, even though the third summary lists two companies itself.
  const Case cases[] = {
      {"first page fails", std::nullopt, "共0页"},
      {"no page count", "<p>共找到<span class=\"n\">30</span>条</p>", "共0页"},
      {"negative page count", SearchPage(-3, 30, Companies(1, 2)), "共-3页"},
  };
  for (const Case& c : cases) {
    FakeFrontEnd frontEnd;
    FakeDirectory directory;
    ResultTable table;
    // This old row shows that the search empties the table at its start, even when it then finds
    // nothing.
    table.AppendCompany("qv0", "old");
    if (c.summary) directory.Put(kPrefix + "&area=", *c.summary);
    {
      Engine engine(table, frontEnd, TestConfig(), directory.AsFetcher());
      engine.StartCompanySearch();
      ASSERT_TRUE(engine.WaitForQuiet(10s));
      EXPECT_TRUE(engine.Idle()) << c.label;
    }
    const auto messages = frontEnd.Messages();
    ASSERT_EQ(messages.size(), 1u) << c.label;
    EXPECT_EQ(messages[0].notice, Notice::NoResult) << c.label;
    EXPECT_EQ(messages[0].text, Gbk("没有采集结果")) << c.label;
    EXPECT_EQ(messages[0].title, Gbk("结果")) << c.label;
    EXPECT_EQ(frontEnd.Panel(3), Gbk(c.panel3)) << c.label;
    EXPECT_EQ(frontEnd.Panel(8), Gbk("状态:未开始")) << c.label;
    EXPECT_EQ(table.RowCount(), 0) << c.label;
    EXPECT_EQ(directory.Requests().size(), 1u) << c.label;
    EXPECT_TRUE(frontEnd.ButtonsEnabled()) << c.label;
  }
}

// The pages hold 20 + 20 + 5 = 45 companies although the site reports 100. Completion must depend
// on the pages read, since a run waiting for the processed count to reach the total would never
// end.
TEST_F(EngineTest, SearchEndsWhenEveryPageIsReadEvenBelowTheReportedTotal) {
  PutSearch("", 3, 100, {Companies(1, 20), Companies(21, 20), Companies(41, 5)});
  frontEnd_.SetTicked(CheckBox::ConfirmDetails, true);
  engine_->StartCompanySearch();
  Quiet();
  EXPECT_EQ(frontEnd_.Questions().size(), 1u);
  EXPECT_EQ(engine_->Counters().processedCount, 45);
  EXPECT_EQ(engine_->Counters().totalCount, 100);
  EXPECT_TRUE(engine_->Idle());
}

// A row whose contact is filled is not fetched but still counts as processed. The first case
// processes 4 rows with 2 fetches; the second processes 3 with none, and must still complete and
// ask about the export.
TEST_F(EngineTest, DetailCollectionCountsSkippedRowsAndCompletes) {
  struct Case {
    const char* label;
    std::vector<bool> filled;
  };
  const Case cases[] = {
      {"some rows filled", {false, true, false, true}},
      {"every row filled", {true, true, true}},
  };
  for (const Case& c : cases) {
    FakeFrontEnd frontEnd;
    FakeDirectory directory;
    ResultTable table;
    std::vector<Company> companies = Companies(1, static_cast<int>(c.filled.size()));
    for (size_t i = 0; i < companies.size(); ++i) {
      const RowId id = table.AppendCompany(companies[i].Key(), "n");
      if (c.filled[i]) table.SetCellById(id, kColumnContact, " ");  // spaces count as filled
      // Filled rows get a page as well, so fetching one by mistake would show twice: in the
      // request log and as an overwritten contact.
      directory.Put(companies[i].ContactUrl(), ContactPage("新"));
    }
    {
      Engine engine(table, frontEnd, TestConfig(), directory.AsFetcher());
      engine.StartDetailCollection();
      ASSERT_TRUE(engine.WaitForQuiet(10s));
      EXPECT_TRUE(engine.Idle()) << c.label;
      EXPECT_EQ(engine.Counters().processedCount, static_cast<int>(c.filled.size())) << c.label;
      EXPECT_EQ(engine.Counters().totalCount, static_cast<int>(c.filled.size())) << c.label;
    }
    for (size_t i = 0; i < companies.size(); ++i) {
      const auto log = directory.Requests();
      const int fetched =
          static_cast<int>(std::count(log.begin(), log.end(), companies[i].ContactUrl()));
      EXPECT_EQ(fetched, c.filled[i] ? 0 : 1) << c.label << " row " << i;
      EXPECT_EQ(table.GetCell(static_cast<int>(i), kColumnContact), c.filled[i] ? " " : Gbk("新"))
          << c.label;
    }
    EXPECT_EQ(frontEnd.Questions().size(), 1u) << c.label;
    EXPECT_TRUE(frontEnd.ButtonsEnabled()) << c.label;
  }
}

// The empty table is noticed before anything changes: the buttons are not even disabled and
// enabled again, and panel 9 keeps its empty text.
TEST_F(EngineTest, DetailCollectionOverAnEmptyTableDoesNothing) {
  engine_->StartDetailCollection();
  Quiet();
  EXPECT_EQ(frontEnd_.ButtonCalls(), 0);
  EXPECT_EQ(frontEnd_.Panel(9), "");
  EXPECT_TRUE(directory_.Requests().empty());
  EXPECT_TRUE(engine_->Idle());
}

// A stop with no run active still refreshes the panels and compacts the table. An id of spaces
// alone counts as blank even though the row has a name, so that row goes and "b" moves from number
// 3 to 2.
TEST_F(EngineTest, StopAtRestRefreshesAndCompacts) {
  table_.AppendCompany("a", "A");
  table_.AppendCompany("  ", "blank");
  table_.AppendCompany("b", "B");
  std::vector<std::thread> callers;
  // Several stops at once must agree on one result: whichever compacts first, the others find no
  // blank row left to drop.
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] { engine_->StopRun(); });
  for (auto& t : callers)
    t.join();
  Quiet();
  ASSERT_EQ(table_.RowCount(), 2);
  EXPECT_EQ(table_.RowSnapshot(1)[kColumnSeq], "2");
  EXPECT_EQ(table_.RowSnapshot(1)[kColumnId], "b");
  const char* expected[] = {" 关键字:", "过滤字:", "地址:",   "共0页",      "共0条",
                            "第0条",    "过滤0条", "有效0条", "状态:未开始"};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(frontEnd_.Panel(i), Gbk(expected[i])) << i;
  EXPECT_EQ(frontEnd_.Panel(9), "");
  EXPECT_TRUE(frontEnd_.ButtonsEnabled());
  EXPECT_EQ(frontEnd_.TimerPeriod(), 0);
}

// A stop keeps new work from starting but does not throw away a page already in flight. As no
// later run has begun, that page still belongs to the current one and carries it to its normal
// end.
TEST_F(EngineTest, APageFinishingAfterTheStopStillCountsAndCompletes) {
  PutSearch("", 1, 2, {Companies(1, 2)});
  const std::string page1 = kPrefix + "&area=&p=1";
  // The hold has to be in place before the start, or the page could be answered before the stop is
  // reached.
  directory_.Hold(page1);
  engine_->StartCompanySearch();
  // Stopping before this request is made could keep the page from being fetched at all, and
  // nothing would then arrive late.
  ASSERT_TRUE(directory_.WaitForRequest(page1));
  engine_->StopRun();
  // The engine is idle as soon as it is stopped, while a fetch is still held; only waiting for
  // quiet covers the work in flight.
  EXPECT_TRUE(engine_->Idle());
  directory_.Open(page1);
  Quiet();
  // The late page added its rows, completed the search and chained into detail collection.
  EXPECT_EQ(table_.RowCount(), 2);
  EXPECT_EQ(CountRequestsContaining("contact"), 2);
  EXPECT_EQ(table_.GetCell(0, kColumnContact).empty(), false);
  EXPECT_EQ(engine_->Counters().validCount, 2);
  EXPECT_TRUE(engine_->Idle());
  EXPECT_EQ(frontEnd_.TimerPeriod(), 0);
}

// Here a second run begins while the first one's page is held, and that makes the late page stale.
// Were it accepted, the table would hold 2 + 3 = 5 rows and the counters would mix two searches.
TEST_F(EngineTest, ALateItemOfAnEarlierRunIsDiscarded) {
  PutSearch("aaa", 1, 2, {Companies(1, 2)});
  PutSearch("bbb", 1, 3, {Companies(10, 3)});
  const std::string heldPage = kPrefix + "aaa&area=&p=1";
  directory_.Hold(heldPage);
  frontEnd_.SetBox(EditBox::Keyword, "aaa");
  frontEnd_.SetTicked(CheckBox::ConfirmDetails, true);
  engine_->StartCompanySearch();
  ASSERT_TRUE(directory_.WaitForRequest(heldPage));
  engine_->StopRun();
  frontEnd_.SetBox(EditBox::Keyword, "bbb");
  engine_->StartCompanySearch();
  // The question marks the end of the second run. Waiting for quiet would not do here, because the
  // first run's page is still being held.
  ASSERT_TRUE(Eventually([&] { return frontEnd_.Questions().size() == 1; }));
  directory_.Open(heldPage);
  Quiet();
  ASSERT_EQ(table_.RowCount(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(table_.GetCell(i, kColumnId), "qv1");
  const CounterValues v = engine_->Counters();
  EXPECT_EQ(v.processedCount, 3);
  EXPECT_EQ(v.validCount, 3);
  EXPECT_EQ(v.totalCount, 3);
  EXPECT_EQ(frontEnd_.Questions().size(), 1u);
}

// One row is processed and blanked, then a compaction leaves 2 rows. When company 3 arrives the
// processed count is 2 as well, so comparing it with the current row count would end the run while
// company 2 is still being fetched.
TEST_F(EngineTest, ACompactionDuringDetailsDoesNotEndTheRunEarly) {
  for (const Company& c : Companies(1, 3))
    table_.AppendCompany(c.Key(), c.Name());
  directory_.Put(Company{1}.ContactUrl(), ContactPage(""));  // no contact: blanked
  directory_.Put(Company{2}.ContactUrl(), ContactPage("C2"));
  directory_.Put(Company{3}.ContactUrl(), ContactPage("C3"));
  directory_.Hold(Company{2}.ContactUrl());
  directory_.Hold(Company{3}.ContactUrl());
  frontEnd_.SetTicked(CheckBox::RequireContact, true);
  // Three workers let all three rows be in flight together, with two held while the first is
  // processed.
  frontEnd_.SetBox(EditBox::Threads, "3");
  frontEnd_.AddAnswer(false);
  engine_->StartDetailCollection();
  ASSERT_TRUE(directory_.WaitForRequest(Company{3}.ContactUrl()));
  ASSERT_TRUE(Eventually([&] { return engine_->Counters().processedCount == 1; }));
  // A compaction still pending from an earlier stop drops the blanked row meanwhile.
  table_.CompactTable();
  ASSERT_EQ(table_.RowCount(), 2);
  directory_.Open(Company{3}.ContactUrl());
  ASSERT_TRUE(Eventually([&] { return engine_->Counters().processedCount == 2; }));
  EXPECT_FALSE(engine_->Idle()) << "ended with row 2 still in flight";
  EXPECT_TRUE(frontEnd_.Questions().empty());

  directory_.Open(Company{2}.ContactUrl());
  Quiet();
  EXPECT_TRUE(engine_->Idle());
  EXPECT_EQ(frontEnd_.Questions().size(), 1u);
  EXPECT_EQ(table_.GetCell(0, kColumnContact), "C2");
  EXPECT_EQ(table_.GetCell(1, kColumnContact), "C3");
}

// A detail fetch has to remember its row by id, not by index. Company 3 starts at index 2 and
// stands at index 1 when its page arrives; a write by index would miss it.
TEST_F(EngineTest, ALateDetailWriteFollowsItsRowThroughACompaction) {
  for (const Company& c : Companies(1, 3))
    table_.AppendCompany(c.Key(), c.Name());
  directory_.Put(Company{1}.ContactUrl(), ContactPage(""));  // no contact: blanked
  directory_.Put(Company{2}.ContactUrl(), ContactPage("C2"));
  directory_.Put(Company{3}.ContactUrl(), ContactPage("C3"));
  directory_.Hold(Company{3}.ContactUrl());
  frontEnd_.SetTicked(CheckBox::RequireContact, true);
  frontEnd_.SetBox(EditBox::Threads, "3");
  engine_->StartDetailCollection();
  ASSERT_TRUE(directory_.WaitForRequest(Company{3}.ContactUrl()));
  // Two processed rows mean that company 1 is blanked and company 2 has its contact, so the stop
  // finds exactly one row to drop.
  ASSERT_TRUE(Eventually([&] { return engine_->Counters().processedCount == 2; }));
  engine_->StopRun();  // compacts the blanked first row away: row 3 moves up
  // The compaction may come after the stop has returned, so the row count is polled before the
  // page is released.
  ASSERT_TRUE(Eventually([&] { return table_.RowCount() == 2; }));
  directory_.Open(Company{3}.ContactUrl());
  Quiet();
  ASSERT_EQ(table_.RowCount(), 2);
  EXPECT_EQ(table_.GetCell(0, kColumnId), "qv2");
  EXPECT_EQ(table_.GetCell(0, kColumnContact), "C2");
  EXPECT_EQ(table_.GetCell(1, kColumnId), "qv3");
  EXPECT_EQ(table_.GetCell(1, kColumnContact), "C3");
  EXPECT_EQ(engine_->Counters().filteredCount, 1);
  EXPECT_EQ(engine_->Counters().validCount, 2);
  // The late row reached the row count of the compacted table: the run completed.
  EXPECT_EQ(frontEnd_.Questions().size(), 1u);
}

// The boxes hold GBK text, so the keyword is converted to UTF-8 before its bytes are escaped: the
// first character becomes E6 89 8B. A space turns into %20, not a plus sign, while letters,
// digits, hyphen and dot pass unchanged.
TEST_F(EngineTest, KeywordAndAreaTravelAsPercentEncodedUtf8) {
  frontEnd_.SetBox(EditBox::Keyword, Gbk("手机"));
  frontEnd_.SetBox(EditBox::Area, "a b-1.");
  engine_->StartCompanySearch();
  Quiet();
  ASSERT_FALSE(directory_.Requests().empty());
  EXPECT_EQ(directory_.Requests()[0], kPrefix + "%E6%89%8B%E6%9C%BA&area=a%20b-1.");
}

// The export finishes within the call, so each result is checked right after it, without waiting.
// The steps share one front end whose records add up, which makes their order matter.
TEST_F(EngineTest, ExportCsvCases) {
  const auto dir = dir_.path();
  const auto path = dir / "export.csv";
  // A file left by an earlier run would defeat the check that a cancelled export writes nothing.
  std::filesystem::remove(path);

  engine_->ExportCsv();  // empty table: no dialog
  EXPECT_TRUE(frontEnd_.ProposedNames().empty());

  table_.AppendCompany("qv1", "A");
  frontEnd_.SetSavePath(std::nullopt);
  engine_->ExportCsv();  // cancelled
  EXPECT_EQ(frontEnd_.ProposedNames(), std::vector<Text>{"--.csv"});
  EXPECT_FALSE(std::filesystem::exists(path));

  frontEnd_.SetSavePath((dir / "qorvex-no-such-folder" / "x.csv").string());
  engine_->ExportCsv();
  EXPECT_EQ(frontEnd_.Failures().size(), 1u);

  engine_->SetExportEncoding(CsvEncoding::Utf8WithBom);
  frontEnd_.SetSavePath(path.string());
  engine_->ExportCsv();
  EXPECT_EQ(ReadFile(path).rfind("\xEF\xBB\xBF", 0), 0u);
  // Still the one failure from the missing folder: the successful export added none.
  EXPECT_EQ(frontEnd_.Failures().size(), 1u);
  std::filesystem::remove(path);
}

// The save dialog's format decides the file; a failed workbook is reported like a failed CSV,
// and cells cut to the sheet's limit are told about once the file is written.
TEST_F(EngineTest, ExportXlsxCases) {
  const auto dir = dir_.path();
  const auto path = dir / "export.xlsx";
  std::filesystem::remove(path);
  const RowId id = table_.AppendCompany("qv1", "A");
  // A worksheet cell holds at most 32767 characters, so this address is cut, and it is the only
  // cell that is.
  table_.SetCellById(id, kColumnAddress, Text(40000, 'x'));

  const std::string missing = (dir / "qorvex-no-such-folder" / "x.xlsx").string();
  frontEnd_.SetSavePath(missing);
  engine_->ExportCsv();
  ASSERT_EQ(frontEnd_.Failures().size(), 1u);
  EXPECT_NE(frontEnd_.Failures()[0].find(missing), std::string::npos);
  // A failed export reports the failure alone; nothing is said about cut cells when no file was
  // written.
  EXPECT_TRUE(frontEnd_.Messages().empty());

  frontEnd_.SetSavePath(path.string());
  engine_->ExportCsv();
  EXPECT_EQ(frontEnd_.Failures().size(), 1u);
  EXPECT_EQ(ReadFile(path).rfind("PK\x03\x04", 0), 0u);  // a zip archive, not text
  const auto messages = frontEnd_.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].notice, Notice::ExportNotes);
  EXPECT_EQ(messages[0].title, Gbk("导出"));
  // The message names the single cell that was cut. It is converted to UTF-8 before the search for
  // the number.
  EXPECT_NE(AnsiToUtf8(messages[0].text).find(" 1 "), std::string::npos);
  std::filesystem::remove(path);
}

// The page follows the selected row's id, and one address is opened for each call. Every "qv" in
// the key is replaced, upper case is left alone, and even an empty key opens an address.
TEST_F(EngineTest, OpenCompanyPageCases) {
  engine_->OpenCompanyPage();  // nothing selected
  EXPECT_TRUE(frontEnd_.Opened().empty());
  table_.AppendCompany("qvqv1", "A");
  table_.AppendCompany("QV2", "B");
  table_.AppendCompany("", "C");
  const std::string expected[] = {"http://dir.test/contactcontact1.html",
                                  "http://dir.test/QV2.html", "http://dir.test/.html"};
  for (int row = 0; row < 3; ++row) {
    frontEnd_.SetSelectedRowId(table_.IdAt(row));
    engine_->OpenCompanyPage();
    ASSERT_EQ(frontEnd_.Opened().size(), static_cast<size_t>(row + 1));
    EXPECT_EQ(frontEnd_.Opened().back(), expected[row]);
  }
}

TEST_F(EngineTest, ElapsedTextCountsFromTheStart) {
  // An empty page has no page count, so the run ends after one request and the elapsed time stays
  // small.
  directory_.Put(kPrefix + "&area=", "");
  engine_->StartCompanySearch();
  Quiet();
  const Text text = engine_->ElapsedText();
  ASSERT_GE(text.size(), 2u);
  // The unit is one character but two bytes in GBK, so the last two bytes of the text are
  // compared.
  EXPECT_EQ(text.substr(text.size() - 2), Gbk("秒"));
  EXPECT_GE(ToNumber(text), 0.0);
  EXPECT_LT(ToNumber(text), 60.0);
}

// The destructor stops the run and then waits for the fetch in flight, whose rows are still added.
// It starts no further work, neither page 2 nor the details that would normally follow.
TEST_F(EngineTest, DestroyingTheEngineStopsItsRunsAndWaits) {
  PutSearch("", 2, 40, {Companies(1, 20), Companies(21, 20)});
  // With a single worker, page 2 cannot be requested while page 1 is held.
  frontEnd_.SetBox(EditBox::Threads, "1");
  const std::string page1 = kPrefix + "&area=&p=1";
  directory_.Hold(page1);
  engine_->StartCompanySearch();
  ASSERT_TRUE(directory_.WaitForRequest(page1));
  // The reset below blocks until page 1 is answered, so another thread has to open it or the test
  // would hang. The short sleep gives the destructor time to stop the run first; otherwise the
  // worker could go on to page 2.
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    directory_.Open(page1);
  });
  engine_.reset();
  opener.join();
  // The page in flight finished; the next page and the detail collection never began.
  EXPECT_EQ(table_.RowCount(), 20);
  EXPECT_EQ(CountRequests(kPrefix + "&area=&p=2"), 0);
  EXPECT_EQ(CountRequestsContaining("contact"), 0);
}

// Concurrency that a run asks for, measured as fetches in flight at once.
struct ThreadCase {
  const char* box;
  int pages;
  // The expected peak, which is the smaller of the corrected box value and the number of pages.
  int workers;
};

class EngineThreadCountTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(EngineThreadCountTest, WorkersFollowTheThreadBox) {
  const ThreadCase c = GetParam();
  struct State {
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    int inFlight = 0;
    int most = 0;
  };
  // Shared ownership lets every copy of the fetcher count in the same state and keeps it alive for
  // the check after the engine is gone.
  auto state = std::make_shared<State>();
  std::vector<Company> all = Companies(1, c.pages);
  const std::string summary = SearchPage(c.pages, c.pages, {all[0]});
  Fetcher fetcher = [state, c, all, summary](const Text& url, const Text&, int) {
    const auto p = url.find("&p=");
    std::string body = summary;
    if (p != std::string::npos) {
      std::unique_lock lock(state->m);
      state->most = std::max(state->most, ++state->inFlight);
      ++state->started;
      state->cv.notify_all();
      // The first fetches wait for each other, so every worker has one in flight at once.
      state->cv.wait_for(lock, 5s, [&] { return state->started >= c.workers; });
      // The lock is released for the sleep; holding it would keep an extra worker from being
      // counted.
      lock.unlock();
      std::this_thread::sleep_for(20ms);  // room for a worker too many to show itself
      lock.lock();
      --state->inFlight;
      // Page numbers start at 1 and the vector at 0: "&p=7" gives 7 and picks all[6].
      body = SearchPage(c.pages, c.pages, {all[std::stoi(url.substr(p + 3)) - 1]});
    }
    return testing::Page(body);
  };
  FakeFrontEnd frontEnd;
  frontEnd.SetBox(EditBox::Threads, c.box);
  frontEnd.SetTicked(CheckBox::ConfirmDetails, true);
  ResultTable table;
  {
    Engine engine(table, frontEnd, TestConfig(), fetcher);
    engine.StartCompanySearch();
    ASSERT_TRUE(engine.WaitForQuiet(20s));
    EXPECT_EQ(engine.Counters().processedCount, c.pages);
  }
  EXPECT_EQ(state->most, c.workers);
  EXPECT_EQ(table.RowCount(), c.pages);
  EXPECT_EQ(frontEnd.Questions().size(), 1u);
}

// Three pages need only 3 of 10 workers, while 25 pages use all 10. A value just below 1 still
// gives one worker, and 99 is capped at 50 although 60 pages are waiting.
INSTANTIATE_TEST_SUITE_P(Boxes, EngineThreadCountTest,
                         ::testing::Values(ThreadCase{"10", 3, 3}, ThreadCase{"10", 25, 10},
                                           ThreadCase{"0.99999999", 3, 1},
                                           ThreadCase{"99", 60, 50}));

// The result is the text to put into the box, or no value when the box may stay as it is. The
// limits 1 and 50 have a small tolerance: 50.00000009 passes and 50.000001 does not. Text without
// a number counts as too small, and full-width digits are read like plain ones, so a full-width 12
// is left alone.
TEST(EngineFunctionsTest, ThreadBoxCorrection) {
  const std::pair<const char*, std::optional<Text>> cases[] = {
      {"0", "1"},
      {"-3", "1"},
      {"", "1"},
      {"51", "50"},
      {"99", "50"},
      {"1", {}},
      {"10", {}},
      {"50", {}},
      {"0.99999999", {}},
      {"50.00000009", {}},
      {"abc", "1"},
      {"0.9", "1"},
      {"50.000001", "50"},
      {"\xA3\xB5\xA3\xB1", "50"},  // ５１
      {"-", "1"},
      {"1e9", "50"},
      {"\xA3\xB1\xA3\xB2", {}},  // １２
  };
  for (const auto& [box, expected] : cases)
    EXPECT_EQ(ThreadBoxCorrection(box), expected) << box;
  EXPECT_EQ(ThreadBoxCorrection(std::string(10000, '7')), "50");
  EXPECT_EQ(ThreadBoxCorrection(std::string(10000, ' ')), "1");
}

// The fraction is dropped, so 7.9 gives 7, and values above 999 become 999. There is no lower
// limit: -10 passes through, and text without a number gives 0.
TEST(EngineFunctionsTest, TimeoutFromBox) {
  const std::pair<const char*, int> cases[] = {
      {"5", 5},
      {"", 0},
      {"-10", -10},
      {"999", 999},
      {"7.9", 7},
      {"x", 0},
      {"-", 0},
      {"abc", 0},
      {"1e9", 999},
      {"1e3", 999},
      {"\xA3\xB1\xA3\xB2", 12},  // １２
  };
  for (const auto& [box, expected] : cases)
    EXPECT_EQ(TimeoutFromBox(box), expected) << box;
  // Past the 32-bit range the number reads as INT32_MIN, which the fetch takes as its default.
  EXPECT_LT(TimeoutFromBox(std::string(10000, '9')), 0);
}

// The key is placed between the site's base address and ".html", with each "qv" replaced wherever
// it stands, as in "a/qv1". A slash in the key is kept as it is, and the match is case-sensitive.
TEST(EngineFunctionsTest, ContactPageUrl) {
  const SiteConfig config = TestConfig();
  const std::pair<const char*, const char*> cases[] = {
      {"qv12", "http://dir.test/contact12.html"},   {"qvqv", "http://dir.test/contactcontact.html"},
      {"QV12", "http://dir.test/QV12.html"},        {"", "http://dir.test/.html"},
      {"a/qv1", "http://dir.test/a/contact1.html"},
  };
  for (const auto& [key, url] : cases)
    EXPECT_EQ(ContactPageUrl(config, key), url) << key;
}

}  // namespace
}  // namespace qorvex
