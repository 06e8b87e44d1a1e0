// The window's journal: where it lives, a window opened filled from it or empty beside it, the
// clear that starts it afresh, and a file that cannot be used.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/control_names.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/result_model.h"
#include "app/window_journal.h"
#include "shell/journal_session.h"
#include "shell/window_program.h"
#include "tests/support/files.h"
#include "tests/support/full_disk_vfs.h"
#include "tests/support/journal_probe.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

namespace fs = std::filesystem;
using testing::JournalRows;

// Dialogs that are never expected in these tests.
class NoDialogs : public Dialogs {
 public:
  void ShowMessage(const QString&, const QString&) override {}
  bool AskYesNo(const QString&, const QString&, Owner) override { return false; }
  std::optional<SaveAnswer> AskSavePath(const QString&, const QString&) override {
    return std::nullopt;
  }
  void ShowWriteFailure(const QString&) override {}
};

// Answers Yes and records the names the save dialog proposes; saves nothing.
class RecordingDialogs : public NoDialogs {
 public:
  bool AskYesNo(const QString&, const QString&, Owner) override { return true; }
  std::optional<SaveAnswer> AskSavePath(const QString& name, const QString&) override {
    proposed.push_back(name);
    return std::nullopt;
  }
  std::vector<QString> proposed;
};

// Answers every question with one answer and records the questions.
class AnsweringDialogs : public NoDialogs {
 public:
  explicit AnsweringDialogs(bool yes) : yes_(yes) {}
  bool AskYesNo(const QString& text, const QString&, Owner owner) override {
    asked.emplace_back(text, owner);
    return yes_;
  }
  std::vector<std::pair<QString, Owner>> asked;

 private:
  bool yes_;
};

// The folder's first journal, the one a window without options takes.
fs::path DefaultJournalPath() {
  return WindowJournalPath(JournalFolder(), 1);
}

// Sets an environment variable for the test's duration.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class WindowJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Before the folder goes: the window holds its journal open.
  void TearDown() override {
    programs_.clear();
    window_.reset();
  }

  void OpenWindow(std::shared_ptr<Dialogs> dialogs = std::make_shared<NoDialogs>()) {
    MainWindow::Options options;
    options.dialogs = std::move(dialogs);
    options.fetcher = [](const Text&, const Text&, int) { return FetchOutcome(); };
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->show();
  }

  // A journal file holding three companies.
  void MakeJournal(const fs::path& path) {
    JournalOpenResult opened = Journal::Open(path);
    ASSERT_TRUE(opened.journal) << opened.message;
    ResultTable table;
    opened.journal->Attach(table, false);
    for (int i = 1; i <= 3; ++i)
      table.AppendCompany("qv" + std::to_string(i), "n" + std::to_string(i));
  }

  // Opens the journal the way the window's program does; what it tells the window lands in
  // now_ and later_. The program lives until the test ends.
  Journal* OpenProgram(MainWindow& window, JournalRequest request) {
    WindowProgramHooks hooks;
    hooks.tellNow = [this](const std::string& text) { Record(now_, text); };
    hooks.tellLater = [this](const std::string& text) { Record(later_, text); };
    hooks.showRestored = [&window](const std::vector<SearchKey>& searches) {
      window.ShowRestoredTable(searches);
    };
    programs_.push_back(std::make_unique<WindowProgram>(window.session(), window.table(),
                                                        std::move(request), std::move(hooks)));
    return programs_.back()->journal();
  }
  void Record(std::vector<std::string>& texts, const std::string& text) {
    std::lock_guard lock(mutex_);
    texts.push_back(text);
  }
  std::vector<std::string> Told(const std::vector<std::string>& texts) {
    std::lock_guard lock(mutex_);
    return texts;
  }

  testing::TempDir folder_{"qorvex-window-journal"};
  const fs::path dir_ = folder_.path();
  std::unique_ptr<MainWindow> window_;
  std::vector<std::unique_ptr<WindowProgram>> programs_;
  std::mutex mutex_;
  std::vector<std::string> now_;    // told at once
  std::vector<std::string> later_;  // told without holding the window up
};

TEST_F(WindowJournalTest, DefaultPathFollowsTheDataFolder) {
  const ScopedEnv home("HOME", "/home/someone");
  {
    const ScopedEnv data("XDG_DATA_HOME", "/data/here");
    EXPECT_EQ(DefaultJournalPath(), fs::path("/data/here/qorvex/journal.sqlite"));
  }
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    const ScopedEnv data("XDG_DATA_HOME", unusable);
    EXPECT_EQ(DefaultJournalPath(), fs::path("/home/someone/.local/share/qorvex/journal.sqlite"));
  }
}

TEST_F(WindowJournalTest, OptionsChooseTheFileAndWhetherItFillsTheTable) {
  const ScopedEnv data("XDG_DATA_HOME", dir_.c_str());
  const fs::path standard = dir_ / "qorvex" / "journal.sqlite";
  EXPECT_EQ(DefaultJournalPath(), standard);
  EXPECT_TRUE(ChooseJournal(false, {}).named.empty());
  EXPECT_FALSE(ChooseJournal(false, {}).resume);
  EXPECT_TRUE(ChooseJournal(true, {}).named.empty());
  EXPECT_TRUE(ChooseJournal(true, {}).resume);
  EXPECT_EQ(ChooseJournal(false, QStringLiteral("/x/h.journal")).named, fs::path("/x/h.journal"));

  const CommandLine resume =
      ParseCommandLine({QStringLiteral("qorvex"), QStringLiteral("--resume")});
  EXPECT_TRUE(resume.ok);
  EXPECT_TRUE(resume.resume);
  const CommandLine named = ParseCommandLine(
      {QStringLiteral("qorvex"), QStringLiteral("--journal"), QStringLiteral("h.journal")});
  EXPECT_TRUE(named.ok);
  EXPECT_EQ(named.journal, QStringLiteral("h.journal"));
  EXPECT_FALSE(ParseCommandLine({QStringLiteral("qorvex")}).resume);
}

TEST_F(WindowJournalTest, ResumedWindowShowsTheRowsAndAClearStartsTheFileAfresh) {
  const fs::path path = dir_ / "sub" / "h.journal";
  fs::create_directories(path.parent_path());
  MakeJournal(path);
  OpenWindow(std::make_shared<RecordingDialogs>());  // Yes to discarding the unexported rows
  Journal* journal =
      OpenProgram(*window_, ChooseJournal(false, QString::fromStdString(path.string())));
  ASSERT_TRUE(journal);
  EXPECT_TRUE(Told(now_).empty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->model().rowCount() == 3; }, 5000));
  EXPECT_EQ(window_->table().GetCell(2, kColumnId), "qv3");

  auto* clearAll = window_->findChild<QPushButton*>(QString::fromUtf8(names::kClearAllButton));
  ASSERT_NE(clearAll, nullptr);
  clearAll->click();
  ASSERT_TRUE(journal->Flush());
  EXPECT_EQ(window_->table().RowCount(), 0);
  EXPECT_EQ(JournalRows(path), 0);
}

// A resumed table describes itself: counters of the rows it holds and the name of its searches.
TEST_F(WindowJournalTest, ResumedWindowCountsItsRowsAndNamesTheExportAfterItsSearches) {
  const struct {
    std::vector<SearchKey> searches;
    const char* name;
  } cases[] = {
      {{}, "--.csv"},
      {{{"\xCA\xD6\xBB\xFA", "\xC9\xCF\xBA\xA3", "x"}},
       "\xCA\xD6\xBB\xFA-\xC9\xCF\xBA\xA3-x.csv"},  // 手机-上海-x
      {{{"b", "a", ""}, {"c", "a", ""}}, "b+c-a-.csv"},
      {{{"b", "a1", "f"}, {"c", "a2", ""}}, "b+c--.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "h.journal";
    fs::remove(path);
    {
      JournalOpenResult opened = Journal::Open(path);
      ASSERT_TRUE(opened.journal) << opened.message;
      ResultTable table;
      opened.journal->Attach(table, false);
      for (const SearchKey& search : c.searches)
        opened.journal->SetProgress(search, SearchProgress::Started);
      for (int i = 1; i <= 3; ++i)
        table.AppendCompany("qv" + std::to_string(i), "n" + std::to_string(i));
      table.SetCell(1, kColumnContact, "who");
    }
    auto dialogs = std::make_shared<RecordingDialogs>();
    OpenWindow(dialogs);
    ASSERT_TRUE(OpenProgram(*window_, ChooseJournal(false, QString::fromStdString(path.string()))));
    EXPECT_TRUE(Told(now_).empty());
    auto panel = [&](int i) {
      return window_
          ->findChild<QLabel*>(QString::fromUtf8(names::kStatusPanelPrefix) + QString::number(i))
          ->text();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel(4) == QString::fromUtf8("共3条"); }, 5000))
        << panel(4).toStdString();
    EXPECT_EQ(panel(5), QString::fromUtf8("第1条"));
    EXPECT_EQ(panel(7), QString::fromUtf8("有效1条"));
    EXPECT_EQ(panel(8), QString::fromUtf8("状态:未开始"));
    window_->findChild<QPushButton*>(QString::fromUtf8(names::kExportButton))->click();
    ASSERT_EQ(dialogs->proposed.size(), 1u);
    EXPECT_EQ(dialogs->proposed[0].toStdString(), AnsiToUtf8(c.name));
    programs_.clear();
    window_.reset();
  }
}

TEST_F(WindowJournalTest, PlainWindowOpensEmptyAndKeepsTheFileUntilAClear) {
  const ScopedEnv data("XDG_DATA_HOME", dir_.c_str());
  const fs::path path = DefaultJournalPath();
  fs::create_directories(path.parent_path());
  MakeJournal(path);
  OpenWindow();
  Journal* journal = OpenProgram(*window_, ChooseJournal(false, {}));
  ASSERT_TRUE(journal);
  EXPECT_TRUE(Told(now_).empty());
  EXPECT_EQ(window_->table().RowCount(), 0);
  ASSERT_TRUE(journal->Flush());
  EXPECT_EQ(JournalRows(path), 3);

  // The first change of the table is a clear: from there on the file follows the window.
  window_->engine().DeleteAllRows();
  window_->table().AppendCompany("qv9", "n9");
  ASSERT_TRUE(journal->Flush());
  EXPECT_EQ(JournalRows(path), 1);
}

TEST_F(WindowJournalTest, AnUnusableFileGivesAMessageAndAnEmptyTable) {
  const fs::path path = dir_ / "h.journal";
  const std::string bytes = "not a journal at all\n";
  std::ofstream(path, std::ios::binary) << bytes;
  OpenWindow();
  EXPECT_FALSE(OpenProgram(*window_, ChooseJournal(false, QString::fromStdString(path.string()))));
  const auto told = Told(now_);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(path.string()), std::string::npos) << told[0];
  EXPECT_EQ(window_->table().RowCount(), 0);
  window_->table().AppendCompany("qv1", "n1");
  EXPECT_EQ(testing::ReadFile(path), bytes);
}

// A second window does not share the first one's file, and --resume names the journal it opened
// without holding the window up.
TEST_F(WindowJournalTest, SecondWindowHasItsOwnFileAndResumeSaysWhichItOpened) {
  const ScopedEnv data("XDG_DATA_HOME", dir_.c_str());
  fs::create_directories(DefaultJournalPath().parent_path());
  MakeJournal(DefaultJournalPath());
  OpenWindow();
  Journal* first = OpenProgram(*window_, ChooseJournal(true, {}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Path(), DefaultJournalPath());
  EXPECT_TRUE(Told(now_).empty());
  const auto later = Told(later_);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_NE(later[0].find(DefaultJournalPath().string()), std::string::npos) << later[0];
  EXPECT_EQ(window_->table().RowCount(), 3);

  MainWindow::Options options;
  options.dialogs = std::make_shared<NoDialogs>();
  options.fetcher = [](const Text&, const Text&, int) { return FetchOutcome(); };
  MainWindow secondWindow(std::move(options));
  Journal* second = OpenProgram(secondWindow, ChooseJournal(false, {}));
  ASSERT_TRUE(second);
  EXPECT_NE(second->Path(), first->Path());
  secondWindow.table().AppendCompany("qv7", "n7");
  ASSERT_TRUE(second->Flush());
  ASSERT_TRUE(first->Flush());
  EXPECT_EQ(JournalRows(first->Path()), 3);
  EXPECT_EQ(JournalRows(second->Path()), 1);
  programs_.clear();  // before the second window goes
}

// A journal that cannot be written is told to the window once, and so is its catching up; the
// table goes on meanwhile.
TEST_F(WindowJournalTest, TheWindowHearsWhenTheJournalFallsBehindAndCatchesUp) {
  FullDiskVfs disk;
  const fs::path path = dir_ / "h.journal";
  OpenWindow();
  Journal* journal =
      OpenProgram(*window_, ChooseJournal(false, QString::fromStdString(path.string())));
  ASSERT_TRUE(journal);
  disk.full = true;
  window_->table().AppendCompany("qv1", "n1");
  EXPECT_FALSE(journal->Flush());
  window_->table().AppendCompany("qv2", "n2");
  EXPECT_FALSE(journal->Flush());
  EXPECT_EQ(window_->table().RowCount(), 2);
  disk.full = false;
  ASSERT_TRUE(journal->Flush());
  EXPECT_EQ(JournalRows(path), 2);
  EXPECT_TRUE(Told(now_).empty());
  const auto later = Told(later_);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].rfind("记录文件无法写入（", 0), 0u) << later[0];
  EXPECT_EQ(later[1], "记录文件已补上，又保存着整个表格。");
  programs_.clear();  // the journal closes through the disk, before the disk goes
}

// The next start of a window asks whether to bring back the rows the last one never exported;
// No opens it empty and leaves them in the file, where a new search asks before it clears them.
TEST_F(WindowJournalTest, APlainStartAsksToBringBackRowsNeverExported) {
  const ScopedEnv data("XDG_DATA_HOME", dir_.c_str());
  const fs::path path = DefaultJournalPath();
  fs::create_directories(path.parent_path());
  MakeJournal(path);
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    auto dialogs = std::make_shared<AnsweringDialogs>(yes);
    OpenWindow(dialogs);
    Journal* journal = OpenProgram(*window_, ChooseJournal(false, {}));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->Path(), path);
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_TRUE(dialogs->asked[0].first.startsWith(
        QString::fromUtf8("上次采集的 3 行尚未导出\r\n是否恢复到表格中")))
        << dialogs->asked[0].first.toStdString();
    EXPECT_EQ(dialogs->asked[0].second, Owner::MainWindow);
    EXPECT_TRUE(Told(now_).empty());
    if (yes) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return window_->model().rowCount() == 3; }, 5000));
      EXPECT_EQ(window_->table().GetCell(0, kColumnId), "qv1");
    } else {
      EXPECT_EQ(window_->table().RowCount(), 0);
      window_->findChild<QPushButton*>(QString::fromUtf8(names::kStartSearchButton))->click();
      ASSERT_EQ(dialogs->asked.size(), 2u);
      EXPECT_EQ(dialogs->asked[1].first,
                QString::fromUtf8("上次采集的 3 行尚未导出，仍保存在记录文件中，开始采集公司会"
                                  "清除它们\r\n是否继续"));
      ASSERT_TRUE(journal->Flush());
      EXPECT_EQ(JournalRows(path), 3);
    }
    programs_.clear();
    window_.reset();
  }
}

}  // namespace
}  // namespace qorvex
