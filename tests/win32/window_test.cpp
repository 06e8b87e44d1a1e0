// The Win32 window: its opening state, the rules of its boxes, and whole runs against the sample
// site, driven as a user's clicks and typing arrive: by messages to the controls.
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>
#include <dlgs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "results/csv.h"
#include "sample-site/sample_site.h"
#include "shell/window_options.h"
#include "tests/support/call_log.h"
#include "tests/support/files.h"
#include "tests/support/sample_site_run.h"
#include "tests/support/xlsx_reader.h"
#include "tests/win32/dialog_boxes.h"
#include "text/codepage.h"
#include "text/wide_win32.h"
#include "win32/controls.h"
#include "win32/dialogs.h"
#include "win32/main_window.h"

namespace qorvex::win32 {
namespace {

namespace fs = std::filesystem;

// Answers the window's questions and save prompts as a test sets them, and records each call.
class FakeDialogs : public Dialogs {
 public:
  // For a save prompt `text` holds the proposed file name and `title` the folder, so a test reads
  // those fields by the meaning of `kind`. `owner` stays null when the call names no owner, and
  // `thread` is the id of the thread the call arrived on.
  struct Call {
    std::string kind;  // "message", "question", "save", "failure"
    std::string text;
    std::string title;
    HWND owner = nullptr;
    DWORD thread = 0;
  };

  void ShowMessage(const std::string& text, const std::string& title) override {
    Record({"message", text, title, nullptr, GetCurrentThreadId()});
  }
  bool AskYesNo(const std::string& text, const std::string& title, HWND owner) override {
    // The call is recorded before the answer is returned, so a test that sees it in Calls() must
    // still join the asking thread before it reads the result.
    Record({"question", text, title, owner, GetCurrentThreadId()});
    std::lock_guard lock(mutex_);
    // The export question comes last; every other question is answered Yes.
    return text.find("是否导出") == std::string::npos || exportYes_;
  }
  // Gives the same choice on each call until SetSave changes it. Before the first SetSave it
  // returns nullopt, a prompt left without a path.
  std::optional<SaveChoice> AskSavePath(const std::string& proposedName, const std::string& folder,
                                        HWND owner) override {
    Record({"save", proposedName, folder, owner, GetCurrentThreadId()});
    std::lock_guard lock(mutex_);
    return save_;
  }
  void ShowWriteFailure(const std::string& reason, HWND owner) override {
    Record({"failure", reason, "", owner, GetCurrentThreadId()});
  }

  // Both answers change under one lock, because a run asks its questions from a thread other than
  // the test's. Set them before the click that starts a run.
  void SetSave(std::optional<SaveChoice> save, bool exportYes) {
    std::lock_guard lock(mutex_);
    save_ = std::move(save);
    exportYes_ = exportYes;
  }
  std::vector<Call> Calls() const { return log_.Calls(); }

 private:
  // Uses the log alone and does not take `mutex_`, which guards just `save_` and `exportYes_`.
  void Record(Call call) { log_.Record(std::move(call)); }
  testing::CallLog<Call> log_;
  mutable std::mutex mutex_;
  std::optional<SaveChoice> save_;
  bool exportYes_ = false;
};

class Win32WindowTest : public ::testing::Test {
 protected:
  // Can be called again within a test to replace the window SetUp opened. Each call makes a new
  // FakeDialogs, so earlier records and answers are gone and SetSave has to come after it.
  // `captureLaunches_` is read here and must be set before the call. `closed_` is not reset.
  void Open(SiteConfig site = {}) {
    dialogs_ = std::make_shared<FakeDialogs>();
    MainWindow::Options options;
    options.site = std::move(site);
    options.dialogs = dialogs_;
    // Just one of the two hooks is set. With `launch` captured, `openUrl` is left as the window
    // has it, so the window's own way from a page address to the system call is run too.
    if (captureLaunches_) {
      options.launch = [this](HWND owner, const std::wstring& verb, const std::wstring& target) {
        launches_.push_back({owner, Utf8(verb), Utf8(target)});
      };
    } else {
      options.openUrl = [this](const std::string& url) { opened_.push_back(url); };
    }
    options.closed = [this]() { closed_ = true; };
    // The new window is built first, and the assignment then destroys the one held before, so for
    // a moment both exist on this thread.
    window_ = std::make_unique<MainWindow>(std::move(options));
    ASSERT_NE(window_->hwnd(), nullptr);
    window_->Show(SW_SHOWNORMAL);
    Pump();
  }
  void SetUp() override { Open(); }
  // The window must go before the fixture's members are destroyed: its callbacks write to
  // `opened_`, `launches_` and `closed_`, which are declared after `window_` and would otherwise
  // be destroyed ahead of it.
  void TearDown() override { window_.reset(); }

  // Runs the window's messages until the condition holds or the time is up.
  bool PumpUntil(const std::function<bool()>& condition, int milliseconds = 60000) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      // Messages run first, then the condition, then the clock, so the condition is tested at
      // least once and a change that has just been dispatched still counts at the deadline.
      Pump();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Sleeps until a message arrives, but for 10 ms at most. The bound matters for conditions no
      // message announces, such as a file that appears or a call recorded by a worker.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  // The test's own thread is the GUI thread, so what workers post to the window takes effect when
  // this runs and not before. It empties the queue and returns without waiting.
  void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // The window sees each message first, as in a real message loop, and one it has handled is
      // not dispatched. After a close `hwnd()` is null and the rest of the queue is simply
      // dispatched.
      if (window_ && window_->hwnd() != nullptr && window_->PreTranslateMessage(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // An unknown name is reported as a test failure but does not end the test. The caller goes on
  // with a null handle.
  HWND Control(const char* name) {
    const HWND control = FindControl(window_->hwnd(), name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  std::string TextOf(const char* name) {
    const HWND control = Control(name);
    std::wstring text(512, L'\0');
    // WM_GETTEXT returns the number of characters copied without the terminator, which becomes the
    // string's length. The buffer holds 512, so a longer text would be cut to 511.
    text.resize(static_cast<size_t>(
        SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return Utf8(text);
  }
  // Replaces the whole text at once. WM_SETTEXT passes by both the character filter and the length
  // limit of an edit box, so tests of those send WM_CHAR instead. The pump afterwards runs what
  // the change has posted.
  void SetText(const char* name, const std::string& text) {
    SendMessageW(Control(name), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
    Pump();
  }
  // BM_CLICK is sent, so this returns after the button's handler has finished. If the handler
  // opens a modal dialog, the call stays inside it until another thread answers.
  void Click(const char* name) {
    SendMessageW(Control(name), BM_CLICK, 0, 0);
    Pump();
  }
  bool Ticked(const char* name) {
    return SendMessageW(Control(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  std::string Panel(int panel) {
    const HWND bar = Control("状态条1");
    // The low word of the reply is the length without the terminator and the high word is the
    // drawing style, hence LOWORD and the extra character.
    std::wstring text(
        static_cast<size_t>(LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, panel, 0))) + 1, L'\0');
    SendMessageW(bar, SB_GETTEXTW, panel, reinterpret_cast<LPARAM>(text.data()));
    text.resize(wcslen(text.c_str()));
    return Utf8(text);
  }
  int ListRows() { return ListView_GetItemCount(Control("超级列表框1")); }
  // The list keeps no cell texts of its own (LVS_OWNERDATA), so this message makes it ask the
  // window for the cell. The result is therefore what the list would draw now, which can lag
  // behind the table until posted changes have been pumped.
  std::string Cell(int row, int column) {
    std::wstring text(1024, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    text.resize(static_cast<size_t>(SendMessageW(Control("超级列表框1"), LVM_GETITEMTEXTW,
                                                 static_cast<WPARAM>(row),
                                                 reinterpret_cast<LPARAM>(&item))));
    return Utf8(text);
  }
  // The control's place within the window's client area.
  RECT PlaceOf(const char* name) {
    RECT place;
    GetWindowRect(Control(name), &place);
    // GetWindowRect answers in screen coordinates. A RECT is converted as two points, its top left
    // and bottom right corners, hence the count of 2.
    MapWindowPoints(nullptr, window_->hwnd(), reinterpret_cast<POINT*>(&place), 2);
    return place;
  }

  std::shared_ptr<FakeDialogs> dialogs_;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::string> opened_;
  struct Launch {
    HWND owner;
    std::string verb;
    std::string target;
  };
  bool captureLaunches_ = false;  // the system's launches, not openUrl, are captured
  std::vector<Launch> launches_;
  // Set by the window's `closed` callback. A test that opens several windows has to clear it
  // itself.
  bool closed_ = false;
};

TEST_F(Win32WindowTest, OpensWithCaptionClientAreaAndEveryControlInPlace) {
  std::wstring caption(64, L'\0');
  caption.resize(static_cast<size_t>(GetWindowTextW(window_->hwnd(), caption.data(), 64)));
  EXPECT_EQ(Utf8(caption), AnsiToUtf8(FormCaption()));
  RECT client;
  GetClientRect(window_->hwnd(), &client);
  // The form's sizes are design pixels and are compared unscaled here and below, so this test
  // expects a monitor at 96 DPI. At 144 DPI the layout is one and a half times as large.
  EXPECT_EQ(client.right - client.left, kFormClientWidth);
  EXPECT_EQ(client.bottom - client.top, kFormClientHeight);
  const LONG style = GetWindowLongW(window_->hwnd(), GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_EQ(GetMenu(window_->hwnd()), nullptr);

  for (const FormEntry& entry : FormControls()) {
    SCOPED_TRACE(entry.name);
    const RECT place = PlaceOf(entry.name);
    EXPECT_EQ(place.left, entry.place.left);
    EXPECT_EQ(place.top, entry.place.top);
    EXPECT_EQ(place.right, entry.place.left + entry.place.width);
    EXPECT_EQ(place.bottom, entry.place.top + entry.place.height);
    // A status bar has no single text to compare; its panels have a test of their own.
    if (entry.kind != ControlKind::StatusBar) {
      EXPECT_EQ(TextOf(entry.name), AnsiToUtf8(entry.text));
    }
    EXPECT_TRUE(IsWindowVisible(Control(entry.name)));
    EXPECT_TRUE(IsWindowEnabled(Control(entry.name)));
    if (entry.kind == ControlKind::CheckBox) {
      EXPECT_EQ(Ticked(entry.name), entry.ticked);
      // The check boxes follow one another in FormControl, so the distance from FirstCheckBox is
      // the CheckBox value. The tick is then read twice, from the control and from the window, and
      // both must agree with the form.
      const auto box = static_cast<CheckBox>(static_cast<int>(entry.control) -
                                             static_cast<int>(FormControl::FirstCheckBox));
      EXPECT_EQ(window_->IsTicked(box), entry.ticked);
    }
    if (entry.kind == ControlKind::EditBox) {
      const auto limit = static_cast<int>(SendMessageW(Control(entry.name), EM_GETLIMITTEXT, 0, 0));
      if (entry.maxLength > 0) {
        EXPECT_EQ(limit, entry.maxLength);
      } else {
        // An entry without a maximum must not have picked up the three characters of the timeout
        // box.
        EXPECT_GT(limit, 3);
      }
    }
  }

  const HWND list = Control("超级列表框1");
  // LVS_OWNERDATA means the rows live in the window's table and the list holds just their count.
  // The tests that compare ListRows() and Cell() with the table depend on it.
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & LVS_OWNERDATA);
  EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & LVS_REPORT);
  EXPECT_EQ(Header_GetItemCount(ListView_GetHeader(list)), kColumnCount);
}

// Tab walks the controls in the form's order, and where one check box reaches over the next the
// next one is what shows and takes the click.
TEST_F(Win32WindowTest, TabFollowsTheFormAndOverlappingCheckBoxesGiveWayToTheNextOne) {
  std::vector<HWND> expected;
  for (const FormEntry& entry : FormControls()) {
    const HWND control = Control(entry.name);
    // Controls without WS_TABSTOP are passed over by GetNextDlgTabItem, so they are left out of
    // the expected walk as well.
    if (GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP) expected.push_back(control);
  }
  ASSERT_GT(expected.size(), 2u);
  // Each step starts from the control reached last, so one wrong turn shows up in the rest of the
  // walk. FALSE asks for the next control, not the previous one.
  std::vector<HWND> walked{expected[0]};
  for (size_t i = 1; i < expected.size(); ++i)
    walked.push_back(GetNextDlgTabItem(window_->hwnd(), walked.back(), FALSE));
  EXPECT_EQ(walked, expected);

  // Hit-tested as a click is, through the screen (regions count; a child's rectangle alone
  // does not decide).
  auto hit = [this](int x, int y) {
    POINT at{x, y};
    ClientToScreen(window_->hwnd(), &at);
    return WindowFromPoint(at);
  };
  int overlaps = 0;
  int previousRight = 0;
  // Compares each box with its right-hand neighbour, so the last has no pass of its own. For
  // example, with a box from 10 to 60, the previous one ending at 15 and the next starting at 50,
  // the box is alone from 15 to 50 and is hit at 32. The shared strip from 50 to 60 is hit at 55
  // and must give the next box.
  for (int i = 0; i + 1 < kCheckBoxCount; ++i) {
    const FormEntry& box = FormControlOf(FormControlOfCheckBox(static_cast<CheckBox>(i)));
    const FormEntry& next = FormControlOf(FormControlOfCheckBox(static_cast<CheckBox>(i + 1)));
    SCOPED_TRACE(next.name);
    const int boxRight = box.place.left + box.place.width;
    const int y = box.place.top + box.place.height / 2;
    // A point of this box that neither neighbour covers.
    const int aloneLeft = std::max(box.place.left, previousRight);
    const int aloneRight = std::min(boxRight, next.place.left);
    // If its neighbours cover a box completely there is no point of its own to hit, and this half
    // of the check is skipped.
    if (aloneLeft < aloneRight) {
      EXPECT_EQ(hit((aloneLeft + aloneRight) / 2, y), Control(box.name));
    }
    // Set before the `continue`, so the next pass knows this box's edge even where the two do not
    // overlap.
    previousRight = boxRight;
    if (boxRight <= next.place.left) continue;
    ++overlaps;
    EXPECT_EQ(hit((next.place.left + boxRight) / 2, y), Control(next.name));
  }
  EXPECT_GT(overlaps, 0);  // the form has such boxes; without them this checks nothing
}

TEST_F(Win32WindowTest, StatusBarOpensWithTenPanelsOfTheirWidths) {
  const HWND bar = Control("状态条1");
  // There is room for more than ten edges, so a bar with too many panels reports its real count
  // instead of being cut to the expected one.
  int edges[16] = {};
  ASSERT_EQ(SendMessageW(bar, SB_GETPARTS, 16, reinterpret_cast<LPARAM>(edges)), 10);
  // The bar reports right edges, not widths, so the widths are added up: widths of 120, 100 and 90
  // give edges at 120, 220 and 310.
  int right = 0;
  // Stops before the tenth panel, whose edge is no sum of widths: the layout gives it as -1, which
  // stretches the panel to the end of the bar.
  for (int i = 0; i < 9; ++i) {
    right += FormPanels()[static_cast<size_t>(i)].width;
    EXPECT_EQ(edges[i], right) << i;
  }
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Panel(i), AnsiToUtf8(FormPanels()[static_cast<size_t>(i)].text)) << i;
}

TEST_F(Win32WindowTest, ThreadBoxKeepsItsCountBetweenOneAndFifty) {
  // Numbers below the range, an empty box and text that is no number all become 1; numbers above
  // it become 50. The ends 1 and 50 are kept as typed.
  const struct {
    const char* typed;
    const char* kept;
  } cases[] = {{"0", "1"}, {"-3", "1"},  {"", "1"},    {"51", "50"}, {"99", "50"},
               {"1", "1"}, {"10", "10"}, {"50", "50"}, {"abc", "1"}};
  for (const auto& c : cases) {
    SetText("编辑框_线程", c.typed);
    // The correction is read in the control as well as through BoxText, so the user and the
    // window's callers see the same count.
    EXPECT_EQ(TextOf("编辑框_线程"), c.kept) << "typed " << c.typed;
    EXPECT_EQ(window_->BoxText(EditBox::Threads), c.kept) << "typed " << c.typed;
  }
}

TEST_F(Win32WindowTest, NumberBoxesTakeTypedDigitsAndMinusOnlyAndTheTimeoutThreeCharacters) {
  for (const char* name : {"编辑框_线程", "编辑框_超时"}) {
    SetText(name, "");
    const HWND box = Control(name);
    SetFocus(box);
    for (wchar_t c : std::wstring(L"a1.2x-"))
      SendMessageW(box, WM_CHAR, c, 0);
    Pump();
    // Of the keys sent, just 1, 2 and the minus pass the filter. The timeout box keeps them as
    // "12-", while the thread box also corrects its text to its range and ends at 1.
    EXPECT_EQ(TextOf(name), std::string(name) == "编辑框_线程" ? "1" : "12-") << name;
  }
  // Typed and pasted text stop at three characters; a fourth cannot be typed.
  const HWND timeout = Control("编辑框_超时");
  EXPECT_EQ(SendMessageW(timeout, EM_GETLIMITTEXT, 0, 0), 3);
  SetText("编辑框_超时", "");
  for (wchar_t c : std::wstring(L"9999"))
    SendMessageW(timeout, WM_CHAR, c, 0);
  EXPECT_EQ(TextOf("编辑框_超时"), "999");
  // The other boxes take any character.
  const HWND keyword = Control("编辑框_关键词");
  for (wchar_t c : std::wstring(L"a\u624B"))
    SendMessageW(keyword, WM_CHAR, c, 0);
  EXPECT_EQ(TextOf("编辑框_关键词"), "a手");
  // BoxText answers in the ANSI code page and TextOf in UTF-8, so the expected text is converted
  // before the comparison.
  EXPECT_EQ(window_->BoxText(EditBox::Keyword), Utf8ToAnsi("a手"));
}

TEST_F(Win32WindowTest, EscapeAndTheCloseBoxCloseTheWindow) {
  for (const char* name : {"编辑框_关键词", "超级列表框1", "按钮_导出", ""}) {
    SCOPED_TRACE(name);
    // Every pass closes its window, so each starts with a fresh one. The empty name stands for the
    // window itself instead of a control.
    Open();
    // Still true from the previous pass; without the reset the wait below would succeed at once.
    closed_ = false;
    // The key has to be posted to this target, not sent: a posted message comes out of the queue
    // in Pump and passes PreTranslateMessage, while a sent one would go straight to the control's
    // window procedure.
    const HWND target = *name ? Control(name) : window_->hwnd();
    // As the keyboard delivers it: posted to the control with the focus.
    PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(PumpUntil([&]() { return closed_; }, 10000));
    // After a close the MainWindow object lives on with a null handle, and Pump tests for this
    // before it hands messages over.
    EXPECT_EQ(window_->hwnd(), nullptr);
  }
  Open();
  closed_ = false;
  // This is the command Windows sends when the close box is clicked.
  SendMessageW(window_->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(PumpUntil([&]() { return closed_; }, 10000));
}

TEST_F(Win32WindowTest, FrontEndCallsFromWorkersReachTheControlsThroughTheGuiThread) {
  // The worker is joined before any message is pumped, so none of these calls may wait for the GUI
  // thread; one that did would hang the test at the join.
  std::thread worker([&]() {
    for (int i = 0; i < 1000; ++i)
      window_->SetPanelText(i % 10, "x" + std::to_string(i));
    window_->SetPanelText(3, Utf8ToAnsi("共7页"));
    window_->SetStartButtonsEnabled(false);
    window_->SetTimerPeriod(10);
  });
  worker.join();
  // Nothing reached the controls before the GUI thread ran its messages.
  EXPECT_EQ(Panel(3), "共0页");
  EXPECT_TRUE(PumpUntil(
      [&]() { return Panel(3) == "共7页" && !IsWindowEnabled(Control("按钮_开始公司")); }));
  // The last pass that writes panel 8 is i = 998, since 998 % 10 is 8. Finding "x998" shows that
  // the final text won over the hundred written to that panel.
  EXPECT_EQ(Panel(8), "x998");
  EXPECT_FALSE(IsWindowEnabled(Control("按钮_开始信息")));
  EXPECT_EQ(window_->TimerPeriod(), 10);
  // A second worker undoes the first one's changes, so enabling the buttons is also shown to
  // travel from a worker to the controls.
  std::thread stopper([&]() {
    window_->SetStartButtonsEnabled(true);
    window_->SetTimerPeriod(0);
  });
  stopper.join();
  EXPECT_TRUE(PumpUntil([&]() { return IsWindowEnabled(Control("按钮_开始公司")) != FALSE; }));
}

TEST_F(Win32WindowTest, QuestionOwnedByTheWindowIsAskedOnItsThreadWhileTheWorkerWaits) {
  bool answer = false;
  std::thread worker([&]() {
    answer = window_->AskYesNo(Question::Discard, Utf8ToAnsi("问"), Utf8ToAnsi("提示"),
                               Owner::MainWindow);
  });
  // The worker is blocked until the GUI thread has asked the question, so messages must be pumped
  // before the join. Joining first would leave each thread waiting for the other.
  ASSERT_TRUE(PumpUntil([&]() { return !dialogs_->Calls().empty(); }));
  // The call is logged before its answer travels back. Only after the join is `answer` written and
  // fit to be read here.
  worker.join();
  EXPECT_TRUE(answer);
  const auto calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].owner, window_->hwnd());
  // An owned question runs on the owner's thread. A question without an owner, as at the end of a
  // run, is asked from another thread, which the sample site test checks.
  EXPECT_EQ(calls[0].thread, GetCurrentThreadId());
  EXPECT_EQ(calls[0].text, "问");
}

TEST_F(Win32WindowTest, SaveDialogFiltersAndEndings) {
  const std::wstring filters = SaveFilters();
  std::vector<std::string> parts;
  // The filter text is a chain of labels and patterns, each ended by a zero, with an empty entry
  // closing the chain. The loop cuts out one part per pass and stops at that empty entry.
  for (size_t at = 0; at < filters.size() && filters[at] != L'\0';) {
    const size_t end = filters.find(L'\0', at);
    parts.push_back(Utf8(filters.substr(at, end - at)));
    at = end + 1;
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"文本文件（*.csv）", "*.csv", "Excel 工作簿（*.xlsx）",
                                             "*.xlsx"}));
  // `filter` counts from 1 as the save dialog does: 1 is CSV, 2 the workbook. A known ending that
  // was typed wins over the filter, whatever its case, so "r.CSV" with filter 2 stays CSV. Any
  // other ending is kept and the filter's is added, so "r.txt" with filter 1 becomes "r.txt.csv".
  const struct {
    const wchar_t* typed;
    DWORD filter;
    const char* path;
    ExportFormat format;
  } cases[] = {
      {L"C:\\d\\结果", 1, "C:\\d\\结果.csv", ExportFormat::Csv},
      {L"C:\\d\\结果", 2, "C:\\d\\结果.xlsx", ExportFormat::Xlsx},
      {L"C:\\d\\r.CSV", 2, "C:\\d\\r.CSV", ExportFormat::Csv},
      {L"C:\\d\\r.xlsx", 1, "C:\\d\\r.xlsx", ExportFormat::Xlsx},
      {L"C:\\d\\r.txt", 1, "C:\\d\\r.txt.csv", ExportFormat::Csv},
  };
  for (const auto& c : cases) {
    const SaveChoice choice = ChosenSave(c.typed, c.filter);
    EXPECT_EQ(choice.path, c.path);
    EXPECT_EQ(choice.format, c.format) << c.path;
  }
}

TEST_F(Win32WindowTest, CtrlCCopiesTheSelectedRowAsTabSeparatedCells) {
  window_->table().AppendCompany("qv1", Utf8ToAnsi("甲公司"));
  // The tab inside this name would split the cell when pasted, so the copy is expected to hold a
  // space in its place.
  window_->table().AppendCompany("qv2", Utf8ToAnsi("乙公司\t分部"));
  ASSERT_TRUE(PumpUntil([&]() { return ListRows() == 2; }));
  const HWND list = Control("超级列表框1");
  ListView_SetItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SetFocus(list);
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  // The high bit marks a key as held down in this thread's keyboard state. The key message itself
  // does not carry the state of Ctrl.
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  // Sent, not posted, so that it is handled while the state above is still in force.
  SendMessageW(list, WM_KEYDOWN, 'C', 0);
  // Ctrl is released again, or later key messages on this thread would be taken for Ctrl
  // combinations.
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);

  ASSERT_TRUE(OpenClipboard(window_->hwnd()));
  std::wstring copied;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    // The memory belongs to the clipboard, so the text is copied out before the clipboard is
    // closed.
    copied = static_cast<const wchar_t*>(GlobalLock(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  // Ten cells: number, id and name, then seven tabs for the seven columns that are still empty,
  // and a line end.
  EXPECT_EQ(Utf8(copied), "2\tqv2\t乙公司 分部\t\t\t\t\t\t\t\r\n");
}

TEST_F(Win32WindowTest, DoubleClickHandsTheSelectedRowsPageToTheSystemToOpen) {
  // Set before Open, which chooses the hook. The window from SetUp was opened without it and is
  // replaced.
  captureLaunches_ = true;
  SiteConfig site;
  site.companyPageBase = "http://127.0.0.1:9/";
  Open(site);
  for (const char* id : {"qv1", "qv2", "qv3"})
    window_->table().AppendCompany(id, Utf8ToAnsi("某公司"));
  ASSERT_TRUE(PumpUntil([&]() { return ListRows() == 3; }));
  const HWND list = Control("超级列表框1");
  auto doubleClick = [&]() {
    // `iItem` stays 0 here although row 1 is selected later, so the test also shows that the
    // selected row decides which page is opened, not the index in the notification.
    NMITEMACTIVATE click{};
    click.hdr.hwndFrom = list;
    click.hdr.idFrom = static_cast<UINT_PTR>(ControlIdOf("超级列表框1"));
    click.hdr.code = NM_DBLCLK;
    SendMessageW(window_->hwnd(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
  };
  // Nothing selected: nothing to open.
  doubleClick();
  // The notification names row 0 even now, but no row is selected, so there must be no launch.
  EXPECT_TRUE(launches_.empty());
  ListView_SetItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  doubleClick();
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].owner, window_->hwnd());
  EXPECT_EQ(launches_[0].verb, "open");
  EXPECT_EQ(launches_[0].target, AnsiToUtf8(ContactPageUrl(window_->engine().Config(), "qv2")));
  // Guards the check above: if both ids gave the same address, it could not tell the selected row
  // from the first.
  EXPECT_NE(launches_[0].target, AnsiToUtf8(ContactPageUrl(window_->engine().Config(), "qv1")));
}

TEST_F(Win32WindowTest, ChangedRowsShowTheirNewCellsOnScreenAndWhenScrolledTo) {
  for (int i = 1; i <= 200; ++i)
    window_->table().AppendCompany("qv" + std::to_string(i), "n" + std::to_string(i));
  ASSERT_TRUE(PumpUntil([&]() { return ListRows() == 200; }));
  const HWND list = Control("超级列表框1");
  ASSERT_EQ(ListView_GetTopIndex(list), 0);
  // Row 180 must lie below the visible part for the second half of the test to mean anything.
  ASSERT_LT(ListView_GetCountPerPage(list), 150);
  // The list has drawn (and so asked for) the first rows; then one row on screen and one far
  // below it change.
  UpdateWindow(list);
  // Both cells are read while still empty, so a text kept from this first reading would show up as
  // a failure after the change.
  EXPECT_EQ(Cell(1, kColumnContact), "");
  EXPECT_EQ(Cell(180, kColumnContact), "");
  window_->table().SetCell(1, kColumnContact, "a");
  window_->table().SetCell(180, kColumnContact, "b");
  ASSERT_TRUE(PumpUntil([&]() { return Cell(1, kColumnContact) == "a"; }, 10000));
  // Bringing the row into view makes the list ask for it again, now as a row on screen.
  ListView_EnsureVisible(list, 180, FALSE);
  Pump();
  EXPECT_EQ(Cell(180, kColumnContact), "b");
  // Rows count from 0 and the names from 1, so row 179 holds "n180".
  EXPECT_EQ(Cell(179, kColumnName), "n180");
}

// The places of the controls at a DPI: the designed pixels at 96, and one and a half times them
// at 144 (rounded as MulDiv rounds), with the status bar still along the client area's foot.
TEST(Win32LayoutTest, ControlsScaleWithTheMonitorsDpi) {
  struct Expected {
    UINT dpi;
    SIZE client;
    RECT list, status, thread, exportButton, lastCheckBox;
    // Right edges of the panels from left to right; the -1 at the end lets the last panel run to
    // the end of the bar.
    std::array<int, kPanelCount> edges;
    int firstColumn;
    // Negative as in a LOGFONT, where it stands for the height of the characters without the
    // leading.
    int fontHeight;
  };
  // Halves are rounded up at 144: a client height of 503 gives 754.5 and so 755, and the list's
  // right edge of 885 gives 1327.5 and so 1328. Values that divide evenly are exact, such as 38 to
  // 57. When the form's places change, both rows have to be worked out again.
  const Expected cases[] = {
      {96,
       {892, 503},
       {6, 38, 885, 457},
       {0, 483, 892, 503},
       {376, 11, 412, 33},
       {841, 8, 885, 34},
       {809, 462, 889, 478},
       {120, 220, 310, 380, 460, 540, 610, 710, 790, -1},
       Columns()[0].width,
       -12},
      {144,
       {1338, 755},
       {9, 57, 1328, 686},
       {0, 725, 1338, 755},
       {564, 17, 618, 50},
       {1262, 12, 1328, 51},
       {1214, 693, 1334, 717},
       {180, 330, 465, 570, 690, 810, 915, 1065, 1185, -1},
       MulDiv(Columns()[0].width, 3, 2),
       -18},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.dpi);
    const WindowLayout layout = LayoutAt(c.dpi);
    EXPECT_EQ(layout.client.cx, c.client.cx);
    EXPECT_EQ(layout.client.cy, c.client.cy);
    // An id without a place is reported as a failure and yields an empty rectangle, so the
    // comparisons after it can still run.
    auto placeOf = [&](int id) {
      for (const auto& [control, rect] : layout.controls) {
        if (control == id) return rect;
      }
      ADD_FAILURE() << "no place for control " << id;
      return RECT{};
    };
    const std::pair<int, RECT> expected[] = {{kList, c.list},
                                             {kStatusBar, c.status},
                                             {kThreadBox, c.thread},
                                             {kExportButton, c.exportButton},
                                             {kFirstCheckBox + kCheckBoxCount - 1, c.lastCheckBox}};
    for (const auto& [id, rect] : expected) {
      const RECT place = placeOf(id);
      EXPECT_EQ(place.left, rect.left) << id;
      EXPECT_EQ(place.top, rect.top) << id;
      EXPECT_EQ(place.right, rect.right) << id;
      EXPECT_EQ(place.bottom, rect.bottom) << id;
    }
    EXPECT_EQ(layout.panelEdges, c.edges);
    EXPECT_EQ(layout.columnWidths[0], c.firstColumn);
    EXPECT_EQ(layout.fontHeight, c.fontHeight);
  }
  // At any DPI every control lies within the client area and the status bar ends at its foot.
  for (UINT dpi : {96u, 120u, 144u, 168u, 192u, 288u}) {
    SCOPED_TRACE(dpi);
    const WindowLayout layout = LayoutAt(dpi);
    // Control ids run without a gap from kCaptionRow to kStatusBar, and each has one place in the
    // layout. A new control must keep to this range or the count no longer fits.
    EXPECT_EQ(layout.controls.size(), static_cast<size_t>(kStatusBar - kCaptionRow + 1));
    for (const auto& [id, rect] : layout.controls) {
      EXPECT_GE(rect.left, 0) << id;
      EXPECT_GE(rect.top, 0) << id;
      // Places and client size are rounded separately, so a control at the edge could stick out by
      // a pixel at a scale such as 1.25, where a height of 503 becomes 628.75.
      EXPECT_LE(rect.right, layout.client.cx) << id;
      EXPECT_LE(rect.bottom, layout.client.cy) << id;
      EXPECT_LT(rect.left, rect.right) << id;
      EXPECT_LT(rect.top, rect.bottom) << id;
      if (id == kStatusBar) {
        EXPECT_EQ(rect.bottom, layout.client.cy);
      }
    }
  }
}

// The folder of this test program, where the build puts qorvex.exe too.
std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  // With a null module this is the path of the running test program. The returned length cuts the
  // string to the part that was filled.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  // The separator is kept, so a file name can be appended directly: C:\b\t.exe gives C:\b\.
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

TEST(Win32ProgramTest, ManifestDeclaresPerMonitorV2AwarenessAndTheExeCarriesIconAndVersion) {
  const std::wstring exe = ProgramFolder() + L"qorvex.exe";
  // Loaded as data, the program's code is not run; its resources can still be found.
  const HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << Utf8(exe);
  // For an executable, manifest number 1 is the one Windows applies when it starts the process.
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  // A resource has no terminating zero, so its length comes from SizeofResource. The string is a
  // copy, while `bytes` is valid until FreeLibrary.
  const std::string manifest(bytes, SizeofResource(module, found));
  // Windows 10 1703 and later read dpiAwareness; older ones the per-monitor "true/pm".
  EXPECT_NE(manifest.find("2016/WindowsSettings\">PerMonitorV2"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("2005/WindowsSettings\">true/pm</dpiAware>"), std::string::npos);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION), nullptr);
  FreeLibrary(module);
}

TEST(Win32ProgramTest, HelpAndRefusedOptionsAreMessageBoxesOfTheSharedParsersTexts) {
  // The expected texts come from the same parser, called in this process, so the wording can
  // change without a change here.
  const WindowOptions help = ParseWindowOptions({"--help"}, "qorvex.exe");
  const WindowOptions refused = ParseWindowOptions({"--threads-of-doom"}, "qorvex.exe");
  ASSERT_FALSE(help.helpText.empty());
  ASSERT_FALSE(refused.ok);
  const struct {
    const wchar_t* arguments;
    std::string text;
    DWORD exitCode;
  } cases[] = {
      {L"--help", help.helpText, 0},
      {L"--threads-of-doom", "qorvex: " + refused.error + "\n\nqorvex.exe --help 列出所有选项。",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.arguments));
    // CreateProcessW may write into the command line, so it is kept in a string that can be
    // modified. The quotes hold a folder with spaces together.
    std::wstring line = L"\"" + ProgramFolder() + L"qorvex.exe\" " + c.arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    HWND box = nullptr;
    // Looks every 20 ms, up to 3000 times, which is about a minute, and stops early once a box is
    // visible.
    for (int i = 0; i < 3000 && box == nullptr; ++i) {
      const auto boxes = VisibleDialogsOf(process.dwProcessId);
      if (!boxes.empty()) box = boxes.front();
      if (box == nullptr) Sleep(20);
    }
    EXPECT_NE(box, nullptr);
    if (box != nullptr) {
      EXPECT_EQ(DialogItemText(box, kMessageBoxText), c.text);
      // Its window is the box alone: no console, no main window.
      wchar_t title[64] = {};
      GetWindowTextW(box, title, 64);
      EXPECT_EQ(Utf8(title), "Qorvex");
      PressButton(box, IDOK);
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    // A value none of the cases expects, so a failed query cannot pass for an exit code.
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(exitCode, c.exitCode);
    // If the program is still running after the wait, it is ended here so that it does not outlive
    // the test.
    if (exitCode == STILL_ACTIVE) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

// The system's own Yes/No box, answered by a helper that reads its buttons first.
TEST_F(Win32WindowTest, SystemYesNoBoxReadsShiAndFouWhateverTheSystemsLanguage) {
  const LANGID language = GetUserDefaultUILanguage();
  std::printf("user interface language: 0x%04x\n", language);
  if (std::getenv("QORVEX_EXPECT_NON_CHINESE") != nullptr) {
    // The stage runs this test once more under a non-Chinese locale: it must really be one.
    EXPECT_NE(PRIMARYLANGID(language), LANG_CHINESE);
  }
  const struct {
    int button;
    bool answer;
  } cases[] = {{IDYES, true}, {IDNO, false}};
  for (const auto& c : cases) {
    // Written by the helper thread and read after the join, so they need no lock.
    std::string yes, no, text;
    // AskYesNo below holds this thread until the box is answered, so the answer has to come from a
    // second thread.
    std::thread user([&]() {
      HWND box = nullptr;
      for (int i = 0; i < 1000 && box == nullptr; ++i) {
        Sleep(20);
        box = FindWindowW(L"#32770", L"\u63D0\u793A");  // 提示
      }
      if (box == nullptr) return;
      // All texts are read before the button is pressed, because the press closes the box and its
      // controls with it.
      yes = DialogItemText(box, IDYES);
      no = DialogItemText(box, IDNO);
      text = DialogItemText(box, kMessageBoxText);
      PressButton(box, c.button);
    });
    // The real dialogs are called directly here; the fixture's window still has its FakeDialogs
    // and serves just as the owner.
    SystemDialogs dialogs;
    const bool answer = dialogs.AskYesNo("采集信息已完成\r\n是否导出", "提示", window_->hwnd());
    user.join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(yes, "是");
    EXPECT_EQ(no, "否");
    EXPECT_EQ(text, "采集信息已完成\r\n是否导出");
  }
}

// The tooltip of the list, found among the windows the window owns.
HWND ListTooltip(HWND window) {
  // The callback is a plain function pointer and cannot capture, so what it looks for and what it
  // finds travel together through the LPARAM.
  struct Search {
    HWND owner;
    HWND found;
  } search{window, nullptr};
  // A tooltip is a popup window with an owner, not a child, so a search among the window's
  // children would not find it. The first match ends the enumeration, and without a match the
  // result is null.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (GetWindow(hwnd, GW_OWNER) == s->owner && lstrcmpiW(name, TOOLTIPS_CLASSW) == 0) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST_F(Win32WindowTest, TooltipShowsTheWholeTextOfACutOffCellOnly) {
  const std::string longName = "深圳市" + std::string(60, 'x') + "有限公司";
  window_->table().AppendCompany("qv1", Utf8ToAnsi(longName));
  ASSERT_TRUE(PumpUntil([&]() { return ListRows() == 1; }));
  const HWND list = Control("超级列表框1");
  const HWND tooltip = ListTooltip(window_->hwnd());
  ASSERT_NE(tooltip, nullptr);
  const struct {
    int column;
    // The long name is cut off and gives its whole text. The row number fits its column and the
    // contact cell is empty, so neither gives a tip.
    std::string tip;  // empty: no tip
  } cases[] = {{kColumnName, longName}, {kColumnSeq, ""}, {kColumnContact, ""}};
  for (const auto& c : cases) {
    RECT cell{};
    ListView_GetSubItemRect(list, 0, c.column, LVIR_LABEL, &cell);
    // The pointer rests in the middle of the cell.
    SendMessageW(list, WM_MOUSEMOVE, 0,
                 MAKELPARAM((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2));
    // This is the question a tooltip asks before it shows. `lpszText` starts out null and stays so
    // when the window has nothing to say, which counts as no tip.
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = tooltip;
    info.hdr.code = TTN_GETDISPINFOW;
    SendMessageW(window_->hwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.lpszText == nullptr ? "" : Utf8(info.lpszText), c.tip) << c.column;
  }
}

// The system's own save dialog, answered as a user would: a name typed without an ending, and
// the filter chosen in its list.
class Win32RealDialogTest : public Win32WindowTest {
 protected:
  // `options.dialogs` is left unset, so the window uses its own dialogs. `dialogs_` is null
  // throughout this fixture, and its tests must not use it.
  void SetUp() override {
    MainWindow::Options options;
    options.closed = [this]() { closed_ = true; };
    window_ = std::make_unique<MainWindow>(std::move(options));
    ASSERT_NE(window_->hwnd(), nullptr);
    window_->Show(SW_SHOWNORMAL);
    ASSERT_FALSE(folder_.empty());
  }
  // Before the folder goes: the window may hold a file in it.
  void TearDown() override { window_.reset(); }
  // Declared before `folder_`, which is initialised from it.
  testing::TempDir temp_{"qorvex-dialog"};
  const fs::path folder_ = temp_.path();
};

TEST_F(Win32RealDialogTest, TypedNameGetsTheChosenFiltersEnding) {
  window_->table().AppendCompany("qv1", Utf8ToAnsi("甲公司"));
  const struct {
    const wchar_t* typed;
    // Counted from 0 as entries of the combo box, unlike the filter number given to ChosenSave,
    // which starts at 1.
    int filter;  // 0 = CSV, 1 = workbook
    const char* written;
  } cases[] = {{L"csv-table", 0, "csv-table.csv"}, {L"book", 1, "book.xlsx"}};
  for (const auto& c : cases) {
    // A full path is typed, so the file lands in the test's folder whatever folder the dialog
    // opens in.
    const std::wstring typed = (folder_ / c.typed).wstring();
    // The dialog runs its own loop on this thread; a helper answers it once it shows.
    std::thread user([&]() {
      HWND dialog = nullptr;
      for (int i = 0; i < 1000 && dialog == nullptr; ++i) {
        Sleep(20);
        dialog = FindWindowW(L"#32770", L"\u4FDD\u5B58\u91C7\u96C6");  // 保存采集
      }
      if (dialog == nullptr) return;
      // The dialog can be found as soon as its window exists, which may be before its controls are
      // filled. The pause lets it settle, so that it does not overwrite what is set next.
      Sleep(300);
      const HWND types = GetDlgItem(dialog, cmb1);
      // CB_SETCURSEL changes the selection without notifying the dialog, so on its own it would
      // leave the old filter in force.
      SendMessageW(types, CB_SETCURSEL, c.filter, 0);
      // What the list tells the dialog when the user picks an entry.
      for (WORD notice : {CBN_SELCHANGE, CBN_SELENDOK}) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(cmb1, notice), reinterpret_cast<LPARAM>(types));
      }
      // The name box has one of these two ids, depending on the form of the dialog. Setting the
      // text of an id that is not there just fails.
      SetDlgItemTextW(dialog, cmb13, typed.c_str());
      SetDlgItemTextW(dialog, edt1, typed.c_str());
      // Posted, so the helper can end without waiting for the dialog to finish the save.
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    // Does not return until the dialog has closed, which is why the helper is started first.
    Click("按钮_导出");
    user.join();
    // Gathered for the failure message: it shows under which name the file was written, if it was.
    std::string found;
    for (const auto& entry : fs::directory_iterator(folder_))
      found += Utf8(entry.path().filename().wstring()) + " ";
    EXPECT_TRUE(fs::exists(folder_ / c.written)) << c.written << "; the folder holds " << found;
  }
}

// Whole runs against the sample site, on 127.0.0.1.
class Win32SiteTest : public Win32WindowTest {
 protected:
  void SetUp() override {
    // The site must be running before Open, since the window gets its address through the
    // configuration. The fixture's plain SetUp is not called, so just one window is opened.
    site_ = testing::StartedSampleSite(150);
    ASSERT_TRUE(site_);
    Open(testing::SiteConfigFor(*site_));
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    // The window and its engine go first, so nothing is left fetching when the site stops.
    window_.reset();
    site_.reset();
  }
  // A quiet engine is not enough to read the controls, because its last changes may still wait in
  // the message queue. This holds once the button, the status panel and the row count have caught
  // up; use it with PumpUntil.
  bool AtRest() {
    return IsWindowEnabled(Control("按钮_开始公司")) && Panel(8) == "状态:未开始" &&
           ListRows() == window_->table().RowCount();
  }
  static std::string FileBytes(const fs::path& path) {
    // Binary mode keeps each line end as the two bytes the line count looks for. A file that
    // cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::unique_ptr<SampleSite> site_;
  testing::TempDir temp_{"qorvex-win32"};
  const fs::path folder_ = temp_.path();
};

TEST_F(Win32SiteTest, SearchWithDetailsFillsTheListAndTheStatusBarThenExportsCsv) {
  const auto matches = site_->Search("手机", "");
  ASSERT_GT(matches.size(), 20u);
  // Twenty matches to a page, rounded up: 41 matches give (41 + 19) / 20 = 3 pages.
  const int pages = static_cast<int>((matches.size() + 19) / 20);
  const fs::path path = folder_ / "结果.csv";
  // Set before the click, because the run asks from a thread of its own and needs the answers
  // ready.
  dialogs_->SetSave(SaveChoice{Utf8(path.wstring()), ExportFormat::Csv}, true);

  SetText("编辑框_关键词", "手机");
  Click("按钮_开始公司");
  EXPECT_FALSE(IsWindowEnabled(Control("按钮_开始公司")));
  ASSERT_TRUE(PumpUntil([&]() { return fs::exists(path); }));
  // The file exists before the run has finished its last steps, so the engine is waited for first
  // and the controls after it.
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(30)));
  ASSERT_TRUE(PumpUntil([&]() { return AtRest(); }));

  const auto calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "question");
  EXPECT_EQ(calls[0].text, "采集信息已完成\r\n是否导出");
  // The question at the end of a run has no owner and comes from a thread other than the GUI
  // thread. The export button further down goes the other way, with the window as owner.
  EXPECT_EQ(calls[0].owner, nullptr);
  EXPECT_NE(calls[0].thread, GetCurrentThreadId());
  EXPECT_EQ(calls[1].kind, "save");
  EXPECT_EQ(calls[1].text, "手机--.csv");
  EXPECT_EQ(calls[1].title, DesktopFolder());

  const int rows = ListRows();
  const CounterValues counters = window_->engine().Counters();
  // The total counts every match, while the list holds the valid rows, so the two numbers are
  // checked apart and may differ.
  EXPECT_EQ(counters.totalCount, static_cast<int>(matches.size()));
  EXPECT_EQ(rows, counters.validCount);
  EXPECT_GT(rows, 0);
  EXPECT_EQ(Panel(0), " 关键字:手机");
  EXPECT_EQ(Panel(3), "共" + std::to_string(pages) + "页");
  EXPECT_EQ(Panel(5), "第" + std::to_string(matches.size()) + "条");
  EXPECT_EQ(Panel(7), "有效" + std::to_string(rows) + "条");
  // The character takes three bytes in UTF-8, so the last three bytes are the unit; the time
  // before it varies.
  EXPECT_EQ(Panel(9).substr(Panel(9).size() - 3), "秒");

  const std::string csv = FileBytes(path);
  size_t lines = 0;
  // Counts line ends, stepping over both bytes each time. The header adds one line to the rows.
  for (size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(lines, static_cast<size_t>(rows + 1));
  int filledCells = 0;
  for (int r = 0; r < rows; ++r) {
    // The file is in the ANSI code page and Cell gives UTF-8, so the name is converted before it
    // is searched for.
    EXPECT_NE(csv.find(Utf8ToAnsi(Cell(r, kColumnName))), std::string::npos) << r;
    for (int c = kColumnContact; c < kColumnCount; ++c)
      filledCells += Cell(r, c).empty() ? 0 : 1;
  }
  EXPECT_GT(filledCells, rows);  // the contact pages reached the list

  // The export button writes a workbook through the same dialog, owned by the window.
  // An ASCII name: the test's workbook reader opens files by their ANSI name.
  const fs::path workbook = folder_ / "result.xlsx";
  dialogs_->SetSave(SaveChoice{Utf8(workbook.wstring()), ExportFormat::Xlsx}, true);
  Click("按钮_导出");
  ASSERT_TRUE(PumpUntil([&]() { return fs::exists(workbook); }));
  EXPECT_EQ(dialogs_->Calls().back().owner, window_->hwnd());
  const auto sheet = readback::ReadFirstSheet(Utf8(workbook.wstring()));
  ASSERT_TRUE(sheet.has_value());
  int sheetRows = 0;
  // The reader's rows count from 0, so the highest index plus one is the number of rows. Row 0 is
  // the header, which puts the first company in row 1.
  for (const auto& [place, cell] : sheet->cells)
    sheetRows = std::max(sheetRows, place.first + 1);
  EXPECT_EQ(sheetRows, rows + 1);
  EXPECT_EQ(sheet->cells.at({1, kColumnName}).text, Cell(0, kColumnName));

  // A double click opens the selected company's page.
  const HWND list = Control("超级列表框1");
  ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  NMITEMACTIVATE click{};
  click.hdr.hwndFrom = list;
  click.hdr.idFrom = static_cast<UINT_PTR>(ControlIdOf("超级列表框1"));
  click.hdr.code = NM_DBLCLK;
  click.iItem = 0;
  SendMessageW(window_->hwnd(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0],
            AnsiToUtf8(ContactPageUrl(window_->engine().Config(), Utf8ToAnsi(Cell(0, kColumnId)))));
}

TEST_F(Win32SiteTest, StopEndsTheRunAndTheDeclinedExportQuestionWritesNothing) {
  // Slow pages, so that the stop arrives while details are being collected.
  site_.reset();
  site_ = testing::StartedSampleSite(150, 50);
  ASSERT_TRUE(site_);
  Open(testing::SiteConfigFor(*site_));
  // Has to follow Open, which replaced the FakeDialogs. The answer is No, and there is no path to
  // save to.
  dialogs_->SetSave(std::nullopt, false);

  SetText("编辑框_线程", "2");
  SetText("编辑框_关键词", "手机");
  Click("按钮_开始公司");
  // Waits for at least one row, so the detail run after the stop has something to work on.
  ASSERT_TRUE(PumpUntil([&]() { return Panel(8) == "状态:已开始" && ListRows() > 0; }));
  Click("按钮_停止");
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(30)));
  ASSERT_TRUE(PumpUntil([&]() { return AtRest(); }));
  EXPECT_TRUE(IsWindowEnabled(Control("按钮_开始信息")));
  const std::string frozen = Panel(9);
  // A clock still running would have its timer message dispatched by one of the two pumps around
  // the pause, and the panel's text could then change.
  Pump();
  Sleep(50);
  Pump();
  EXPECT_EQ(Panel(9), frozen);  // the clock stopped
  const int stoppedAt = ListRows();

  // The details of the rows collected so far, to their end: the export question, declined.
  Click("按钮_开始信息");
  // A declined export leaves no file to wait for, so the recorded question marks the end of the
  // detail run.
  ASSERT_TRUE(PumpUntil([&]() {
    for (const auto& call : dialogs_->Calls()) {
      if (call.text == "采集信息已完成\r\n是否导出") return true;
    }
    return false;
  }));
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(30)));
  ASSERT_TRUE(PumpUntil([&]() { return AtRest(); }));
  EXPECT_EQ(ListRows(), window_->engine().Counters().validCount);
  // A detail run works on the rows already there: it may leave fewer of them but must not add any.
  EXPECT_LE(ListRows(), stoppedAt);
  for (const auto& call : dialogs_->Calls())
    EXPECT_NE(call.kind, "save");
}

}  // namespace
}  // namespace qorvex::win32
