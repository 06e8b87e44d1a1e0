// The window session without any toolkit, as a Win32 window would use it: the engine runs real
// threads against the sample site, and a fake window records what it is asked to draw and say.
#include "shell/window_session.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collect/engine.h"
#include "fetch/fetch.h"
#include "sample-site/sample_site.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/support/sample_site_run.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& condition,
             std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class WindowSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = testing::StartedSampleSite(120);
    ASSERT_TRUE(site_);
    config_ = testing::SiteConfigFor(*site_);
    // A window with the search for 手机 typed in, four workers and only the export question.
    window_.SetBox(EditBox::Keyword, Utf8ToAnsi("手机"));
    window_.SetBox(EditBox::Threads, "4");
    window_.SetTicked(CheckBox::NumberSwap, false);
    window_.SetTicked(CheckBox::StrongMobile, false);
    window_.SetDefaultAnswer(true);
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    engine_.reset();
    session_.reset();
    site_.reset();
  }

  // Contact pages fail after the first few, as when the site goes away during the details.
  void Open(int contactPagesBeforeDeath) {
    auto fetch = MakeFetcher(FetchSettings{}, [] { return false; });
    auto left = std::make_shared<std::atomic<int>>(contactPagesBeforeDeath);
    Fetcher fetcher = [fetch, left, dead = dead_](const Text& url, const Text& verb, int timeout) {
      if (url.find("contact") != Text::npos && left->fetch_sub(1) <= 0 && dead->load()) {
        FetchOutcome refused;
        refused.failure = FetchFailure::Connect;
        refused.reason = "Connection refused";
        return refused;
      }
      return fetch(url, verb, timeout);
    };
    session_ = std::make_unique<WindowSession>(window_, table_);
    engine_ = std::make_unique<Engine>(table_, *session_, config_, fetcher);
    session_->Attach(*engine_);
  }

  bool Settled() { return engine_->Idle() && engine_->WaitForQuiet(std::chrono::seconds(0)); }

  std::unique_ptr<SampleSite> site_;
  SiteConfig config_;
  testing::TempDir folder_{"qorvex-session"};
  const fs::path dir_ = folder_.path();
  testing::FakeFrontEnd window_;
  ResultTable table_;
  std::shared_ptr<std::atomic<bool>> dead_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<WindowSession> session_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(WindowSessionTest, DeadSiteAndEmptyResultAreToldApart) {
  const struct {
    const char* name;
    bool siteUp;
    const char* keyword;
    const char* said;  // how the message starts
  } cases[] = {{"empty result", true, "zzqqxx", "没有采集结果"},
               {"dead site", false, "手机", "无法连接站点："}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.siteUp) site_->Stop();
    window_.SetBox(EditBox::Keyword, Utf8ToAnsi(c.keyword));
    Open(0);
    const size_t before = window_.Said().size();
    session_->StartCompanySearch();
    ASSERT_TRUE(WaitFor([&] { return window_.Said().size() > before && Settled(); }));
    const auto said = window_.Said();
    ASSERT_EQ(said.size(), before + 1);
    EXPECT_EQ(said.back().kind, "message");
    EXPECT_EQ(said.back().text.rfind(c.said, 0), 0u) << said.back().text;
    EXPECT_TRUE(WaitFor([&] {
      return AnsiToUtf8(window_.Panel(9)).find("秒") != std::string::npos;
    })) << AnsiToUtf8(window_.Panel(9));
    session_->CheckSettled();  // told already: nothing more
    EXPECT_EQ(window_.Said().size(), before + 1);
    engine_.reset();
  }
}

TEST_F(WindowSessionTest, FailedPagesAreToldOnceListedBesideTheExportAndRefetched) {
  window_.SetSavePath((dir_ / "harvest.csv").string());
  Open(4);
  session_->StartCompanySearch();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "harvest.csv") && Settled(); }));
  const int rows = table_.RowCount();
  ASSERT_GT(rows, 4);
  auto said = window_.Said();
  ASSERT_EQ(said.size(), 3u);  // the question, the save dialog, where the list went
  EXPECT_EQ(said[0].kind, "question");
  EXPECT_NE(said[0].text.find("失败 " + std::to_string(rows - 4) + " 页：连接失败"),
            std::string::npos)
      << said[0].text;
  EXPECT_EQ(said[1].kind, "save");
  EXPECT_EQ(said[2].kind, "message");
  EXPECT_TRUE(fs::exists(dir_ / u8"harvest-失败页.txt"));
  session_->CheckSettled();
  EXPECT_EQ(window_.Said().size(), 3u);

  // Everything is in the file: clearing asks nothing.
  session_->ClearDetails();
  EXPECT_EQ(window_.Said().size(), 3u);

  // The site is back and the export is not wanted: a run without failures asks what it always
  // asked, and the rows it wrote anew are no longer what the file holds, so a question keeps
  // them.
  *dead_ = false;
  window_.SetDefaultAnswer(false);
  session_->StartDetailCollection();
  ASSERT_TRUE(WaitFor([&] { return window_.Said().size() > 3 && Settled(); }));
  said = window_.Said();
  ASSERT_EQ(said.size(), 4u);
  EXPECT_EQ(said[3].text, "采集信息已完成\r\n是否导出");
  session_->DeleteAllRows();
  said = window_.Said();
  ASSERT_EQ(said.size(), 5u);
  // Every row was cleared or collected again since the export.
  EXPECT_EQ(said[4].text.rfind("表中有 " + std::to_string(rows) + " 行尚未导出", 0), 0u)
      << said[4].text;
  EXPECT_EQ(table_.RowCount(), rows);
}

// Export, 清空信息, 采集公司信息 declining the export, then 清空全部: the rows on screen are not
// what the file holds, even where the texts came back the same, and neither is the journal.
TEST_F(WindowSessionTest, RowsChangedAfterTheExportAreNotDiscardedWithoutAQuestion) {
  *dead_ = false;
  window_.SetSavePath((dir_ / "harvest.csv").string());
  Open(0);
  JournalOpenResult opened = Journal::Open(dir_ / "j.sqlite");
  ASSERT_TRUE(opened.journal) << opened.message;
  opened.journal->Attach(table_, false);
  session_->AttachJournal(opened.journal.get(), 0);
  session_->StartCompanySearch();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "harvest.csv") && Settled(); }));
  const int rows = table_.RowCount();
  ASSERT_GT(rows, 0);
  ASSERT_EQ(window_.Said().size(), 2u);  // the export question, the save dialog
  EXPECT_TRUE(opened.journal->Exported());

  session_->ClearDetails();  // all of it is in the file: no question
  EXPECT_EQ(window_.Said().size(), 2u);
  EXPECT_FALSE(opened.journal->Exported());
  window_.SetDefaultAnswer(false);
  session_->StartDetailCollection();
  ASSERT_TRUE(WaitFor([&] { return window_.Said().size() > 2 && Settled(); }));
  session_->DeleteAllRows();
  const auto said = window_.Said();
  ASSERT_EQ(said.size(), 4u);
  EXPECT_EQ(said[3].question, Question::Discard);
  EXPECT_EQ(said[3].text.rfind("表中有 " + std::to_string(rows) + " 行尚未导出", 0), 0u)
      << said[3].text;
  EXPECT_EQ(table_.RowCount(), rows);
  EXPECT_FALSE(opened.journal->Exported());
  session_->AttachJournal(nullptr, 0);
}

TEST_F(WindowSessionTest, WithoutTheExportQuestionFailuresAreToldOnceTheRunHasSettled) {
  window_.SetTicked(CheckBox::ExportPrompt, false);
  Open(2);
  session_->StartCompanySearch();
  ASSERT_TRUE(WaitFor([&] {
    session_->CheckSettled();
    return !window_.Said().empty();
  }));
  const auto said = window_.Said();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].kind, "message");
  EXPECT_EQ(said[0].text.rfind("失败 ", 0), 0u) << said[0].text;
  EXPECT_TRUE(Settled());
  session_->CheckSettled();
  EXPECT_EQ(window_.Said().size(), 1u);
}

// What the harvest's failures add is decided by the kind of question or message, never by its
// wording: the same words under another kind reach the window unchanged.
TEST_F(WindowSessionTest, FailuresAreAddedByKindNotByWording) {
  const std::string searchDone = "采集公司已完成\r\n是否开始采集信息";
  const struct {
    const char* label;
    std::optional<Question> question;  // else a message of this notice
    Notice notice;
    std::string text;
    std::optional<Notice> toldAs;  // the notice the window is given, for a message
    const char* added;             // what the session puts in; nullptr: the text unchanged
  } cases[] = {
      {"details question", Question::StartDetails, {}, "开始？\r\n是否", {}, "失败 1 页"},
      {"export question", Question::Export, {}, "导出？\r\n是否", {}, "失败 1 页"},
      {"discard question in a run's words", Question::Discard, {}, searchDone, {}, nullptr},
      {"no result in other words",
       {},
       Notice::NoResult,
       "空",
       Notice::SiteUnreachable,
       "无法连接站点："},
      {"another notice in the no-result words",
       {},
       Notice::ExportNotes,
       "没有采集结果",
       Notice::ExportNotes,
       nullptr},
  };
  Open(0);
  // One search page failed and none arrived: the site looks unreachable.
  FetchOutcome refused;
  refused.failure = FetchFailure::Connect;
  refused.reason = "Connection refused";
  engine_->Failures().Note(config_.searchUrlPrefix + "x&area=", refused);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.question) {
      session_->AskYesNo(*c.question, Utf8ToAnsi(c.text), "t", Owner::None);
    } else {
      session_->ShowMessage(c.notice, Utf8ToAnsi(c.text), "t");
    }
    const testing::FakeFrontEnd::Line said = window_.Said().back();
    EXPECT_EQ(said.question, c.question);
    EXPECT_EQ(said.notice, c.toldAs);
    if (c.added == nullptr) {
      EXPECT_EQ(said.text, c.text);
    } else {
      EXPECT_NE(said.text.find(c.added), std::string::npos) << said.text;
    }
  }
}

// The last panel shows the time a run took once it stops, when the run announced its start and
// nothing has written the panel since; the starting text alone does not count.
TEST_F(WindowSessionTest, AStopFreezesTheTimeOnlyAfterAnnouncedStart) {
  const Text starting = Utf8ToAnsi("正在开始");
  const struct {
    const char* label;
    bool announced;
    std::optional<Text> writtenAfter;  // a later write into the last panel
    bool frozen;
  } cases[] = {{"announced start", true, std::nullopt, true},
               {"starting text without the announcement", false, std::nullopt, false},
               {"running time written since", true, Text("1.5"), false}};
  Open(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    session_->SetPanelText(9, starting);
    if (c.announced) session_->RunPhaseChanged(RunPhase::Starting);
    if (c.writtenAfter) session_->SetPanelText(9, *c.writtenAfter);
    session_->RunPhaseChanged(RunPhase::Stopped);
    const std::string panel = AnsiToUtf8(window_.Panel(9));
    EXPECT_EQ(panel.find("秒") != std::string::npos, c.frozen) << panel;
  }
}

// Each save choice carries a ticket of its own, and the export's result finds the rows its
// dialog saw by that ticket: also when two exports interleave on one thread, or the result comes
// on another thread than the choice.
TEST_F(WindowSessionTest, TicketsLinkEachExportToItsOwnSaveChoice) {
  const struct {
    const char* label;
    bool firstWritten;  // else the second is written and the first fails
    bool askedOnAnotherThread;
    int unexported;  // rows that no file holds afterwards
  } cases[] = {{"first written, one thread", true, false, 1},
               {"second written, one thread", false, false, 0},
               {"first written, asked on another thread", true, true, 1},
               {"second written, asked on another thread", false, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::FakeFrontEnd window;
    window.SetSavePath((dir_ / "out.csv").string());
    ResultTable table;
    WindowSession session(window, table);
    Engine engine(table, session, config_,
                  [](const Text&, const Text&, int) { return FetchOutcome(); });
    session.Attach(engine);
    table.AppendCompany("qv1", "A");
    table.AppendCompany("qv2", "B");
    std::optional<SaveChoice> first;
    std::optional<SaveChoice> second;
    auto ask = [&] {
      first = session.AskSavePath("a.csv", "");
      table.AppendCompany("qv3", "C");  // arrives while the first export is under way
      second = session.AskSavePath("b.csv", "");
    };
    if (c.askedOnAnotherThread) {
      std::thread(ask).join();
    } else {
      ask();
    }
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->ticket, second->ticket);
    // The results come in the other order than the choices.
    for (const SaveChoice* choice : {&*second, &*first}) {
      if ((choice == &*first) == c.firstWritten) {
        session.ExportWritten(*choice);
      } else {
        session.ShowWriteFailure(*choice, "disk full");
      }
    }
    const size_t before = window.Said().size();
    session.DeleteAllRows();
    const auto said = window.Said();
    if (c.unexported == 0) {
      EXPECT_EQ(said.size(), before);
    } else {
      ASSERT_EQ(said.size(), before + 1);
      EXPECT_EQ(said.back().question, Question::Discard);
      EXPECT_EQ(said.back().text.rfind("表中有 " + std::to_string(c.unexported) + " 行尚未导出", 0),
                0u)
          << said.back().text;
    }
  }
}

}  // namespace
}  // namespace qorvex
