// Run control under the interleavings that used to misfire: stops that land while a run is being
// set up, late items of a run that has been replaced, workers that cannot start or that throw,
// the export question while a newer run fills the table, a double click after a compaction, and
// pages still in flight when a search reaches its total. Each interleaving is forced by a fake
// that holds a thread where the race opens.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <filesystem>
#include <new>
#include <random>
#include <thread>

#include "collect/engine.h"
#include "tests/collect/engine_fixture.h"
#include "tests/support/fakes.h"

namespace qorvex {
namespace {

using namespace std::chrono_literals;
// The fixture, the pages and the fakes.
using namespace testing::pages;

const std::string kSearchQuestion = "采集公司已完成\r\n是否开始采集信息";
const std::string kExportQuestion = "采集信息已完成\r\n是否导出";

TEST_F(EngineTest, AStopWhileTheSummaryIsOnItsWayStaysGiven) {
  struct Case {
    const char* label;
    void (Engine::*stop)();
  };
  const Case cases[] = {{"stop button", &Engine::StopRun},
                        {"close request", &Engine::RequestClose}};
  for (const Case& c : cases) {
    FakeFrontEnd frontEnd;
    FakeDirectory directory;
    ResultTable table;
    const std::string summary = kPrefix + "&area=";
    directory.Put(summary, SearchPage(1, 2, Companies(1, 2)));
    directory.Put(summary + "&p=1", SearchPage(1, 2, Companies(1, 2)));
    directory.Hold(summary);
    {
      Engine engine(table, frontEnd, TestConfig(), directory.AsFetcher());
      engine.StartCompanySearch();
      ASSERT_TRUE(directory.WaitForRequest(summary)) << c.label;
      (engine.*c.stop)();
      directory.Open(summary);
      ASSERT_TRUE(engine.WaitForQuiet(10s)) << c.label;
    }
    // The summary was read, but no page was handed out, so nothing chained either.
    EXPECT_EQ(directory.Requests(), std::vector<std::string>{summary}) << c.label;
    EXPECT_EQ(table.RowCount(), 0) << c.label;
    EXPECT_TRUE(frontEnd.Questions().empty()) << c.label;
  }
}

TEST_F(EngineTest, ALateItemOfAStoppedRunDoesNotStopTheNextRun) {
  // One worker, so the run cannot end while its first page is held.
  PutSearch("aaa", 2, 40, {Companies(1, 20), Companies(21, 20)});
  PutSearch("bbb", 2, 40, {Companies(101, 20), Companies(121, 20)});
  frontEnd_.SetBox(EditBox::Threads, "1");
  frontEnd_.SetTicked(CheckBox::ConfirmDetails, true);
  const std::string pageA = kPrefix + "aaa&area=&p=1";
  const std::string pageB = kPrefix + "bbb&area=&p=1";
  directory_.Hold(pageA);
  directory_.Hold(pageB);
  frontEnd_.SetBox(EditBox::Keyword, "aaa");
  engine_->StartCompanySearch();
  ASSERT_TRUE(directory_.WaitForRequest(pageA));
  engine_->StopRun();

  // A's late page finds its run at rest and stops it again; hold that stop in its middle.
  frontEnd_.PauseNextTimerStop();
  directory_.Open(pageA);
  ASSERT_TRUE(frontEnd_.WaitUntilPaused());
  frontEnd_.SetBox(EditBox::Keyword, "bbb");
  std::thread startB([&] { engine_->StartCompanySearch(); });
  // Room for B to start now, if the stop lets it.
  directory_.WaitForRequest(pageB, 300ms);
  frontEnd_.ReleasePause();
  startB.join();

  ASSERT_TRUE(directory_.WaitForRequest(pageB));
  EXPECT_FALSE(engine_->Idle()) << "B was put at rest by A's stop";
  EXPECT_FALSE(frontEnd_.ButtonsEnabled()) << "A's stop enabled the buttons while B runs";
  directory_.Open(pageB);
  Quiet();
  // B ran to its end: both pages, its question, and at rest afterwards.
  EXPECT_EQ(CountRequests(kPrefix + "bbb&area=&p=2"), 1);
  ASSERT_EQ(frontEnd_.Questions().size(), 1u);
  EXPECT_EQ(frontEnd_.Questions()[0].text, Gbk(kSearchQuestion));
  EXPECT_EQ(table_.RowCount(), 40);
  EXPECT_EQ(table_.GetCell(0, kColumnId), "qv101");
  EXPECT_TRUE(engine_->Idle());
  EXPECT_TRUE(frontEnd_.ButtonsEnabled());
}

TEST_F(EngineTest, AWorkerThatCannotBeStartedStopsItsRun) {
  struct Case {
    const char* label;
    bool search;  // else detail collection over a table of three rows
    int failingStart;
  };
  // The search starts its own thread first, then one worker per page; detail collection starts
  // its workers at once.
  const Case cases[] = {{"search", true, 3}, {"details", false, 2}};
  for (const Case& c : cases) {
    FakeFrontEnd frontEnd;
    FakeDirectory directory;
    ResultTable table;
    frontEnd.SetBox(EditBox::Threads, "3");
    const std::string search = kPrefix + "&area=";
    directory.Put(search, SearchPage(3, 60, Companies(1, 20)));
    for (int p = 1; p <= 3; ++p) {
      directory.Put(search + "&p=" + std::to_string(p),
                    SearchPage(3, 60, Companies(20 * p - 19, 20)));
    }
    if (!c.search) {
      for (const Company& company : Companies(1, 3)) {
        table.AppendCompany(company.Key(), company.Name());
        directory.Put(company.ContactUrl(), ContactPage("C"));
      }
    }
    auto starts = std::make_shared<std::atomic<int>>(0);
    ThreadStarter starter = [starts, real = DetachedThreadStarter(),
                             failing = c.failingStart](std::function<void()> body) {
      if (starts->fetch_add(1) + 1 == failing) return false;
      return real(std::move(body));
    };
    {
      Engine engine(table, frontEnd, TestConfig(), directory.AsFetcher(), {}, starter);
      if (c.search) {
        engine.StartCompanySearch();
      } else {
        engine.StartDetailCollection();
      }
      ASSERT_TRUE(engine.WaitForQuiet(10s)) << c.label;
      EXPECT_TRUE(engine.Idle()) << c.label << ": left running with items nobody handles";
    }
    EXPECT_TRUE(frontEnd.ButtonsEnabled()) << c.label;
    EXPECT_EQ(frontEnd.TimerPeriod(), 0) << c.label;
    EXPECT_EQ(frontEnd.Panel(8), Gbk("状态:未开始")) << c.label;
    EXPECT_TRUE(frontEnd.Questions().empty()) << c.label;
  }
}

TEST_F(EngineTest, AnExceptionInAFetchFailsThatItemAndTheRunGoesOn) {
  PutSearch("", 3, 45, {Companies(1, 20), Companies(21, 20), Companies(41, 5)});
  const std::string page2 = kPrefix + "&area=&p=2";
  const std::string contact1 = Company{1}.ContactUrl();
  Fetcher inner = directory_.AsFetcher();
  Fetcher throwing = [inner, page2, contact1](const Text& url, const Text& verb, int timeout) {
    if (url == page2 || url == contact1) throw std::bad_alloc();
    return inner(url, verb, timeout);
  };
  engine_ = std::make_unique<Engine>(table_, frontEnd_, TestConfig(), throwing);
  frontEnd_.SetBox(EditBox::Threads, "1");  // pages and rows in order
  engine_->StartCompanySearch();
  Quiet();
  // Page 2 failed like a page that could not be fetched (it counts for 20), so the search
  // completed and chained; the contact page that failed left its row without details.
  ASSERT_EQ(table_.RowCount(), 25);
  EXPECT_EQ(table_.GetCell(0, kColumnId), "qv1");
  EXPECT_EQ(table_.GetCell(0, kColumnContact), "");
  EXPECT_EQ(table_.GetCell(1, kColumnContact), Gbk("联系2"));
  EXPECT_EQ(table_.GetCell(24, kColumnContact), Gbk("联系45"));
  EXPECT_EQ(engine_->Counters().processedCount, 25);
  ASSERT_EQ(frontEnd_.Questions().size(), 1u);
  EXPECT_EQ(frontEnd_.Questions()[0].text, Gbk(kExportQuestion));
  EXPECT_TRUE(engine_->Idle());
}

TEST_F(EngineTest, TheExportQuestionWritesTheTableOfTheRunItAsksAbout) {
  PutSearch("old", 1, 2, {Companies(1, 2)});
  PutSearch("new", 1, 3, {Companies(10, 3)});
  const auto path = dir_ / "export.csv";
  std::filesystem::remove(path);
  frontEnd_.SetSavePath(path.string());
  frontEnd_.SetBox(EditBox::Keyword, "old");
  frontEnd_.PauseQuestion(Gbk(kExportQuestion));
  engine_->StartCompanySearch();
  ASSERT_TRUE(frontEnd_.WaitUntilPaused());

  // The question has no owner: the user starts a new search meanwhile and keeps its companies.
  frontEnd_.SetBox(EditBox::Keyword, "new");
  frontEnd_.SetTicked(CheckBox::ConfirmDetails, true);
  frontEnd_.AddAnswer(false);
  engine_->StartCompanySearch();
  ASSERT_TRUE(Eventually([&] { return frontEnd_.Questions().size() == 2; }));
  ASSERT_TRUE(Eventually([&] { return engine_->Idle() && table_.RowCount() == 3; }));

  frontEnd_.ReleasePause(true);
  Quiet();
  EXPECT_EQ(frontEnd_.ProposedNames(), std::vector<Text>{"old--.csv"});
  const std::string csv = ReadFile(path);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
  EXPECT_NE(csv.find(Gbk("\r\n1,qv1,公司1,联系1,")), std::string::npos) << csv;
  EXPECT_NE(csv.find(Gbk("\r\n2,qv2,公司2,联系2,")), std::string::npos) << csv;
  EXPECT_EQ(csv.find("qv10"), std::string::npos) << csv;
  // The table itself is the new search's.
  EXPECT_EQ(table_.GetCell(0, kColumnId), "qv10");
  std::filesystem::remove(path);
}

TEST_F(EngineTest, ADoubleClickOpensTheRowTheListShowsAfterACompaction) {
  table_.AppendCompany("  ", "blank");  // blanked by the filters: the next compaction drops it
  table_.AppendCompany("qv2", "B");
  table_.AppendCompany("qv3", "C");
  // The list shows the three rows and the user double-clicks the second one, just as a stop
  // compacts the table and before the list has caught up.
  const RowId shown = table_.IdAt(1);
  table_.CompactTable();
  ASSERT_EQ(table_.GetCell(1, kColumnId), "qv3");
  frontEnd_.SetSelectedRowId(shown);
  engine_->OpenCompanyPage();
  EXPECT_EQ(frontEnd_.Opened(), std::vector<std::string>{"http://dir.test/contact2.html"});

  // A row that has gone meanwhile opens nothing.
  table_.DeleteAllRows();
  engine_->OpenCompanyPage();
  EXPECT_EQ(frontEnd_.Opened().size(), 1u);
}

TEST_F(EngineTest, PagesInFlightWhenTheTotalIsReachedStillAddTheirRows) {
  // The site announces 60 companies over 3 pages, but page 2 lists 100: it reaches the total
  // on its own while pages 1 and 3 are still being fetched.
  PutSearch("", 3, 60, {Companies(1, 20), Companies(21, 100), Companies(121, 20)});
  const std::string page1 = kPrefix + "&area=&p=1";
  const std::string page2 = kPrefix + "&area=&p=2";
  const std::string page3 = kPrefix + "&area=&p=3";
  for (const std::string& page : {page1, page2, page3})
    directory_.Hold(page);
  engine_->StartCompanySearch();
  for (const std::string& page : {page1, page2, page3})
    ASSERT_TRUE(directory_.WaitForRequest(page));
  directory_.Open(page2);
  ASSERT_TRUE(Eventually([&] { return engine_->Counters().processedCount == 100; }));
  EXPECT_FALSE(engine_->Idle());
  EXPECT_EQ(CountRequestsContaining("contact"), 0) << "the search completed with pages in flight";
  directory_.Open(page1);
  directory_.Open(page3);
  Quiet();
  // Every listed company reached the table and the detail collection that followed.
  ASSERT_EQ(table_.RowCount(), 140);
  EXPECT_EQ(CountRequestsContaining("contact"), 140);
  EXPECT_EQ(engine_->Counters().totalCount, 140);
  EXPECT_EQ(engine_->Counters().validCount, 140);
  ASSERT_EQ(frontEnd_.Questions().size(), 1u);
  EXPECT_EQ(frontEnd_.Questions()[0].text, Gbk(kExportQuestion));
}

TEST_F(EngineTest, ACompanyWhoseContactPageCouldNotBeFetchedIsKeptForTheNextCollection) {
  auto status = [](int code, std::string body = {}) {
    FetchOutcome outcome = testing::Page(body);
    outcome.failure = FetchFailure::HttpStatus;
    outcome.status = code;
    return outcome;
  };
  struct Case {
    const char* label;
    FetchOutcome outcome;
    bool kept;
  };
  const Case cases[] = {
      {"no connection", testing::Failed(FetchFailure::Connect), true},
      {"time limit", testing::Failed(FetchFailure::Timeout), true},
      {"body over the cap", testing::Failed(FetchFailure::TooLarge), true},
      {"reset or garbage", testing::Failed(FetchFailure::Other), true},
      {"status 503", status(503, "<html>busy</html>"), true},
      {"status 429", status(429), true},
      // A page that is no contact page at all (a verification page in its place) says nothing
      // about the company.
      {"an empty page", testing::Page(""), true},
      {"a verification page", testing::Page("<html>请输入验证码</html>"), true},
      {"status 403", status(403, "<html>访问被拒绝</html>"), true},
      // A reply without a contact person is the company's answer: blanked as the boxes say.
      {"status 404", status(404, "<html>no such page</html>"), false},
      {"a contact page without a contact person", testing::Page(ContactPage("")), false},
  };
  for (const Case& c : cases) {
    FakeFrontEnd frontEnd;
    FakeDirectory directory;
    ResultTable table;
    frontEnd.SetTicked(CheckBox::RequireContact, true);
    for (const Company& company : Companies(1, 3)) {
      table.AppendCompany(company.Key(), company.Name());
      directory.Put(company.ContactUrl(), ContactPage("联系" + std::to_string(company.n)));
    }
    directory.PutOutcome(Company{2}.ContactUrl(), c.outcome);
    {
      Engine engine(table, frontEnd, TestConfig(), directory.AsFetcher());
      engine.StartDetailCollection();
      ASSERT_TRUE(engine.WaitForQuiet(10s)) << c.label;
      EXPECT_EQ(engine.Counters().processedCount, 3) << c.label;
      EXPECT_EQ(engine.Counters().validCount, 2) << c.label;
      EXPECT_EQ(engine.Counters().filteredCount, c.kept ? 0 : 1) << c.label;
      EXPECT_EQ(frontEnd.Questions().size(), 1u) << c.label;  // the run completed
      ASSERT_EQ(table.RowCount(), c.kept ? 3 : 2) << c.label;
      if (!c.kept) continue;
      EXPECT_EQ(table.GetCell(1, kColumnId), "qv2") << c.label;
      EXPECT_EQ(table.GetCell(1, kColumnContact), "") << c.label;

      // The next collection fetches the kept company again, and this time it answers.
      directory.Put(Company{2}.ContactUrl(), ContactPage("联系2"));
      engine.StartDetailCollection();
      ASSERT_TRUE(engine.WaitForQuiet(10s)) << c.label;
    }
    const auto log = directory.Requests();
    EXPECT_EQ(std::count(log.begin(), log.end(), Company{2}.ContactUrl()), 2) << c.label;
    EXPECT_EQ(std::count(log.begin(), log.end(), Company{1}.ContactUrl()), 1) << c.label;
    EXPECT_EQ(table.GetCell(1, kColumnContact), Gbk("联系2")) << c.label;
  }
}

// Hundreds of runs stopped, restarted and chained at random moments. Whatever the timing, once
// the engine's threads have ended every run must have ended with a completion or a stop: at
// rest, start buttons enabled, timer stopped. A cycle without a stop runs to its export question
// with every company collected.
TEST_F(EngineTest, StopRestartAndChainCyclesAlwaysEndAtRest) {
  // Three pages that list more than the total, so completions race with pages in flight.
  PutSearch("", 3, 30, {Companies(1, 20), Companies(21, 20), Companies(41, 20)});
  Fetcher inner = directory_.AsFetcher();
  auto seed = std::make_shared<std::atomic<unsigned>>(1);
  auto pagesFetched = std::make_shared<std::atomic<unsigned>>(0);  // bit p: page p was fetched
  Fetcher jittery = [inner, seed, pagesFetched](const Text& url, const Text& verb, int timeout) {
    std::minstd_rand random(seed->fetch_add(1));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
    const auto p = url.find("&p=");
    if (p != std::string::npos) pagesFetched->fetch_or(1u << std::stoi(url.substr(p + 3)));
    return inner(url, verb, timeout);
  };
  engine_ = std::make_unique<Engine>(table_, frontEnd_, TestConfig(), jittery);
  frontEnd_.SetBox(EditBox::Threads, "3");

  std::minstd_rand random(20261212);
  constexpr int kCycles = 300;
  int completedCycles = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const size_t questionsBefore = frontEnd_.Questions().size();
    pagesFetched->store(0);
    const int action = static_cast<int>(random() % 3);  // 0: none, 1: stop, 2: stop and restart
    engine_->StartCompanySearch();
    if (action != 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      engine_->StopRun();
      if (action == 2) engine_->StartCompanySearch();
    }
    ASSERT_TRUE(engine_->WaitForQuiet(10s)) << "cycle " << cycle;
    ASSERT_TRUE(engine_->Idle()) << "cycle " << cycle << " stayed busy";
    ASSERT_TRUE(frontEnd_.ButtonsEnabled()) << "cycle " << cycle;
    ASSERT_EQ(frontEnd_.TimerPeriod(), 0) << "cycle " << cycle;
    if (action != 1) {
      // The last run was not stopped: it ran to its export question, and the detail collection
      // that followed its search handled every row. A page that had not begun when the total
      // was reached is not fetched; the others are.
      ASSERT_GE(frontEnd_.Questions().size(), questionsBefore + 1) << "cycle " << cycle;
      ASSERT_EQ(frontEnd_.Questions().back().text, Gbk(kExportQuestion)) << "cycle " << cycle;
      ASSERT_GE(table_.RowCount(), 40) << "cycle " << cycle;
      ASSERT_EQ(engine_->Counters().totalCount, table_.RowCount()) << "cycle " << cycle;
      ASSERT_EQ(engine_->Counters().validCount, table_.RowCount()) << "cycle " << cycle;
      // Without a stop, every page that was fetched added its companies before the search
      // completed and chained.
      if (action == 0) {
        ASSERT_EQ(table_.RowCount(), 20 * std::popcount(pagesFetched->load())) << "cycle " << cycle;
      }
      ++completedCycles;
    }
  }
  EXPECT_GT(completedCycles, kCycles / 3);
}

}  // namespace
}  // namespace qorvex
