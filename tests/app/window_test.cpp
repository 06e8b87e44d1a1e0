// The window: its opening state, the rules of its boxes, the wiring of its buttons and events to
// the collection core, the bridge from worker threads, and whole runs against the sample site.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolTip>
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

#include "app/command_line.h"
#include "app/control_names.h"
#include "app/dialogs.h"
#include "app/language.h"
#include "app/main_window.h"
#include "app/qt_text.h"
#include "app/result_model.h"
#include "collect/failure_tally.h"
#include "fetch/fetch.h"
#include "results/csv.h"
#include "sample-site/sample_site.h"
#include "shell/window_form.h"
#include "tests/support/call_log.h"
#include "tests/support/sample_site_run.h"
#include "tests/support/test_socket.h"
#include "tests/support/xlsx_reader.h"
#include "text/codepage.h"

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace qorvex {
namespace {

// Literals in this source are UTF-8, so they are decoded explicitly before being compared with
// what Qt's widgets return.
QString U(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Runs the event loop until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
  // The condition is looked at before the deadline in each round. One that already holds returns
  // true without handling a single event, and one that comes true in the last round still counts
  // although the time has run out by then.
  QDeadlineTimer deadline(milliseconds);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    // Worker threads reach the window through events that are delivered on this thread, so a plain
    // sleep here would wait for changes that cannot arrive. Handling is capped at 10 ms a round,
    // so a flood of events cannot keep the condition from being looked at, and the 1 ms sleep
    // leaves the processor to the workers.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// A question or a save dialog asked on a worker thread, as the collection core asks them, while
// the test answers it on this (the GUI) thread.
template <typename Answer>
class AskedOnWorker {
 public:
  // The thread captures its own copy of the shared state, so a worker that is detached later still
  // has somewhere valid to put its answer after this object is gone. state_ must stay declared
  // before worker_, because members are initialised in declaration order and the thread's lambda
  // copies it.
  explicit AskedOnWorker(std::function<Answer()> ask)
      : state_(std::make_shared<State>()), worker_([state = state_, ask = std::move(ask)]() {
          // The question runs without the lock. It lasts until the GUI thread answers it, and
          // Given() takes the same lock on that thread, so holding it here would leave the two
          // waiting for each other.
          Answer answer = ask();
          std::lock_guard lock(state->mutex);
          state->answer = std::move(answer);
        }) {}
  // A worker still asking when the test has failed is left to end with the process.
  ~AskedOnWorker() {
    // Destroying a std::thread that is still joinable ends the process. After Answered() has
    // returned true the thread is joined already and there is nothing left to detach.
    if (worker_.joinable()) worker_.detach();
  }
  AskedOnWorker(const AskedOnWorker&) = delete;
  AskedOnWorker& operator=(const AskedOnWorker&) = delete;

  /// Waits, handling the window's events, until the worker has its answer (false after the
  /// time limit).
  bool Answered() {
    // The join comes after the answer has been seen, when the worker has nothing left but to
    // release the lock and return. Joining earlier would block the GUI thread that the worker's
    // dialog depends on. A second call after a successful one would join a thread that is already
    // joined, so call this once per question.
    const bool done = WaitUntil([this]() { return Given().has_value(); });
    if (done) worker_.join();
    return done;
  }
  /// Nothing while it is still asking.
  std::optional<Answer> Given() const {
    std::lock_guard lock(state_->mutex);
    return state_->answer;
  }

 private:
  // Owned jointly by the object and its thread, so it lives until the later of the two lets go.
  struct State {
    std::mutex mutex;
    std::optional<Answer> answer;
  };
  std::shared_ptr<State> state_;
  std::thread worker_;
};

// Types text as key presses, for characters the test library's key table lacks.
void Type(QWidget* widget, const QString& text) {
  // The events go straight to the widget, so it needs no focus. The character travels as the
  // event's text, with no usable key code. A QChar is one UTF-16 unit, so a character outside the
  // basic plane would arrive as two separate presses.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// Answers the run's questions from a script and records what was asked, from any thread.
class FakeDialogs : public Dialogs {
 public:
  // What the fields hold depends on kind: a "save" has the proposed name in text and the folder in
  // title, a "failure" has the reason in text and an empty title. The owner is meaningful for a
  // "question" and stays None for the other kinds.
  struct Call {
    std::string kind;
    QString text;
    QString title;
    Owner owner = Owner::None;
    bool onGuiThread = false;
  };

  void ShowMessage(const QString& text, const QString& title) override {
    Record({"message", text, title, Owner::None, OnGui()});
  }
  bool AskYesNo(const QString& text, const QString& title, Owner owner) override {
    // The call is recorded before the answer is returned, so a test that sees it in Calls() cannot
    // assume the run has acted on the answer yet. That is why tests wait for the engine to be
    // quiet afterwards.
    Record({"question", text, title, owner, OnGui()});
    return yes.load();
  }
  std::optional<SaveAnswer> AskSavePath(const QString& proposedName,
                                        const QString& folder) override {
    Record({"save", proposedName, folder, Owner::None, OnGui()});
    std::lock_guard lock(mutex_);
    // No path set means the user cancelled, which is also how a fresh FakeDialogs behaves.
    if (!savePath) return std::nullopt;
    // The format follows from the path, so a test chooses a workbook simply by setting a name such
    // as out.xlsx.
    return SaveAnswer{*savePath, FormatOfPath(savePath->toStdString(), ExportFormat::Csv)};
  }
  void ShowWriteFailure(const QString& reason) override {
    Record({"failure", reason, {}, Owner::None, OnGui()});
  }

  std::vector<Call> Calls() const { return log_.Calls(); }
  void SetSavePath(std::optional<QString> path) {
    std::lock_guard lock(mutex_);
    savePath = std::move(path);
  }

  // Atomic because the run reads it on worker threads while the test changes it on its own thread.
  std::atomic<bool> yes{true};

 private:
  // The application object lives in the thread that created it, which is the GUI thread, so
  // comparing with its thread tells where a dialog was asked for.
  static bool OnGui() { return QThread::currentThread() == qApp->thread(); }
  void Record(Call call) { log_.Record(std::move(call)); }

  testing::CallLog<Call> log_;
  // Guards savePath, which the test sets while a run may be asking for it from another thread.
  mutable std::mutex mutex_;
  std::optional<QString> savePath;
};

// A site that is never reached: every fetch fails at once and is recorded.
class FakeFetcher {
 public:
  FetchOutcome operator()(const Text& url, const Text&, int timeoutSeconds) {
    // A run fetches from several worker threads at once, so the records are kept under a lock.
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    timeouts_.push_back(timeoutSeconds);
    FetchOutcome outcome;
    outcome.failure = FetchFailure::Connect;
    return outcome;
  }
  int Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(timeouts_.size());
  }
  int LastTimeout() const {
    std::lock_guard lock(mutex_);
    return timeouts_.empty() ? -12345 : timeouts_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Text> urls_;
  std::vector<int> timeouts_;
};

class WindowTest : public ::testing::Test {
 protected:
  // The addresses matter even though nothing is fetched from them: the double-click tests expect
  // links built on companyPageBase. A test may call this again in its own body to get a fresh
  // window, as the one about discarding rows does for each of its cases.
  void SetUp() override {
    SiteConfig site;
    site.searchUrlPrefix = "http://127.0.0.1:1/scom?kw=";
    site.companyPageBase = "http://127.0.0.1:1/";
    site.companyLinkMarker = "127.0.0.1:1/";
    // FakeFetcher holds a mutex and cannot be copied, while a Fetcher must be copyable. The lambda
    // therefore carries a shared pointer, which keeps the fake alive for the window and lets the
    // test read the same records.
    Open(site, [fetcher = fetcher_](const Text& url, const Text& verb, int timeout) {
      return (*fetcher)(url, verb, timeout);
    });
  }

  // Replaces the window, so a test can call it again with another site or fetcher. The site is
  // taken by value on purpose: callers pass the configuration of the current window, and the copy
  // has to outlive the reset on the first line.
  void Open(SiteConfig site, Fetcher fetcher) {
    window_.reset();
    MainWindow::Options options;
    options.site = std::move(site);
    options.dialogs = dialogs_;
    options.openUrl = [this](const QString& url) { openedUrls_.push_back(url); };
    options.fetcher = std::move(fetcher);
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->show();
    window_->activateWindow();
    // Focus and key presses depend on an active window. A failed ASSERT leaves this function but
    // not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  void TearDown() override { window_.reset(); }

  template <typename T = QWidget>
  T* Find(const char* name) const {
    // The ASSERT macros cannot be used in a function that returns a value, so a missing widget is
    // recorded as a failure and the null pointer is handed back. Tests that want to stop cleanly
    // at that point check the result again with ASSERT_NE. A widget of another type than T counts
    // as missing too.
    T* widget = window_->findChild<T*>(U(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QLineEdit* Box(const char* name) const { return Find<QLineEdit>(name); }
  QString Panel(int i) const {
    // The temporary string lives until the end of the whole expression, so the pointer from
    // c_str() is valid throughout the lookup.
    return Find<QLabel>((std::string(names::kStatusPanelPrefix) + std::to_string(i)).c_str())
        ->text();
  }
  // click() runs the connected handler before it returns, which is why tests can look at dialogs
  // or the table on the next line. On a disabled button it does nothing, so a test that starts a
  // second run first waits for the button to be enabled.
  void Click(const char* name) { Find<QPushButton>(name)->click(); }
  QString Cell(int row, int column) const {
    // Reads what the list shows, not what the table holds. The two differ until the model has
    // caught up with changes made to the table, so wait for the rows before reading cells.
    return window_->model().index(row, column).data().toString();
  }
  bool WaitForModelRows(int rows) {
    return WaitUntil([&]() { return window_->model().rowCount() == rows; });
  }
  // A search whose fetches all fail ends at once with its message; wait for that.
  bool RunFailingSearch() {
    // Calls pile up over a test, so the search's own message is recognised by the count growing
    // beyond what it was before the click.
    const size_t before = dialogs_->Calls().size();
    Click(names::kStartSearchButton);
    return WaitUntil([&]() {
      return dialogs_->Calls().size() > before &&
             window_->engine().WaitForQuiet(std::chrono::milliseconds(0)) &&
             Find(names::kStartSearchButton)->isEnabled();
    });
  }

  std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeFetcher> fetcher_ = std::make_shared<FakeFetcher>();
  std::vector<QString> openedUrls_;
  std::unique_ptr<MainWindow> window_;
};

// The marker for widgets without text differs from an empty string, so a list or status bar cannot
// be mistaken for a label that happens to be empty. Check boxes and push buttons are both covered
// by the cast to QAbstractButton.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  return QStringLiteral("<no text>");
}

// Goes through the form's own table of controls, so a control added to the form is checked here
// without a change to the test. After the controls come the tab order, the fixed window size and
// the window's flags, icon and resting clock.
TEST_F(WindowTest, OpensWithEveryControlOfTheFormInPlace) {
  for (const FormEntry& entry : FormControls()) {
    SCOPED_TRACE(entry.name);
    QWidget* widget = Find(entry.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(),
              QRect(entry.place.left, entry.place.top, entry.place.width, entry.place.height));
    const bool hasText = entry.kind != ControlKind::List && entry.kind != ControlKind::StatusBar;
    EXPECT_EQ(TextOf(widget), hasText ? ToQString(entry.text) : QStringLiteral("<no text>"));
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(widget->isEnabled());
    if (entry.kind == ControlKind::CheckBox) {
      EXPECT_EQ(qobject_cast<QCheckBox*>(widget)->checkState(),
                entry.ticked ? Qt::Checked : Qt::Unchecked);
    }
    if (entry.kind == ControlKind::EditBox) {
      EXPECT_EQ(Box(entry.name)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
      EXPECT_TRUE(Box(entry.name)->hasFrame());
      // 32767 is the length limit a QLineEdit has by default, so an entry without a limit of its
      // own must have been left untouched.
      EXPECT_EQ(Box(entry.name)->maxLength(), entry.maxLength > 0 ? entry.maxLength : 32767);
    }
  }
  // The form's order is the tab order.
  std::vector<QWidget*> focusable;
  // Collects the controls that Tab can reach, in the order of the form. Comparing neighbours in
  // that list with Qt's focus chain proves the order without sending any key.
  for (const FormEntry& entry : FormControls()) {
    QWidget* widget = Find(entry.name);
    if (widget->focusPolicy() & Qt::TabFocus) focusable.push_back(widget);
  }
  ASSERT_GT(focusable.size(), 1u);
  for (size_t i = 0; i + 1 < focusable.size(); ++i) {
    QWidget* next = focusable[i]->nextInFocusChain();
    // The focus chain also contains widgets that Tab passes over, such as labels, so they are
    // skipped until the next stop. The last control is not compared because the chain is circular
    // and leads back to the start.
    while (next != nullptr && !(next->focusPolicy() & Qt::TabFocus))
      next = next->nextInFocusChain();
    EXPECT_EQ(next, focusable[i + 1]) << focusable[i]->objectName().toStdString();
  }

  EXPECT_EQ(window_->windowTitle(), ToQString(FormCaption()));
  EXPECT_EQ(window_->size(), QSize(kFormClientWidth, kFormClientHeight));
  // Equal minimum and maximum sizes are what keeps the user from resizing the window.
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  const Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_EQ(window_->findChild<QMenuBar*>(), nullptr);
  EXPECT_EQ(window_->palette().color(QPalette::Window), window_->palette().color(QPalette::Button));
  const QList<QSize> iconSizes = window_->windowIcon().availableSizes();
  for (int size : {16, 32, 64})
    EXPECT_TRUE(iconSizes.contains(QSize(size, size))) << size;

  QTimer* clock = window_->findChild<QTimer*>(U(names::kClock));
  ASSERT_NE(clock, nullptr);
  EXPECT_FALSE(clock->isActive());
}

TEST_F(WindowTest, StatusBarOpensWithTheFormsPanels) {
  int left = 0;
  for (int i = 0; i < kPanelCount; ++i) {
    SCOPED_TRACE(i);
    const FormPanel& entry = FormPanels()[static_cast<size_t>(i)];
    // The last panel's width is what the others leave over, worked out from the running sum in
    // left. The sum must therefore end exactly at the width of the window.
    const int width = i + 1 < kPanelCount ? entry.width : kFormClientWidth - left;
    auto* panel =
        Find<QLabel>((std::string(names::kStatusPanelPrefix) + std::to_string(i)).c_str());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text(), ToQString(entry.text));
    EXPECT_EQ(panel->geometry(), QRect(left, 0, width, 20));
    EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);
    left += width;
  }
  EXPECT_EQ(FormPanels().back().width, 0);  // the last panel takes the rest of the bar
  EXPECT_EQ(left, kFormClientWidth);
}

// The widths are those of a window nobody has touched. Sections are resizable but not clickable,
// so a click on a header neither sorts nor selects anything, and a row is selected as a whole, one
// at a time.
TEST_F(WindowTest, ListHasTenColumnsAndReportBehaviour) {
  const struct {
    const char* title;
    int width;
  } columns[] = {{"序", 55},    {"ID", 0},    {"公司名", 200}, {"联系人", 60}, {"手机", 100},
                 {"电话", 110}, {"传真", 70}, {"邮箱", 70},    {"QQ", 70},     {"地址", 120}};
  auto* list = Find<QTableView>(names::kList);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->model()->columnCount(), 10);
  QHeaderView* header = list->horizontalHeader();
  for (int c = 0; c < 10; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), U(columns[c].title));
    EXPECT_EQ(header->sectionSize(c), columns[c].width);
    EXPECT_FALSE(header->isSectionHidden(c));  // the ID column is there, only 0 wide
    EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::Interactive);
  }
  EXPECT_TRUE(header->isVisible());
  EXPECT_FALSE(header->sectionsClickable());
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->model()->rowCount(), 0);
}

TEST_F(WindowTest, HiddenIdColumnCanBeDraggedOpen) {
  QHeaderView* header = Find<QTableView>(names::kList)->horizontalHeader();
  QWidget* bar = header->viewport();
  // Column 0 is 55 wide and column 1 has no width, so column 2 starts at 55 and the right edge of
  // column 1 lies at the same place. Pressing one pixel to the right of it, at 56, has to take
  // hold of column 1 and not of column 0.
  const int edge = header->sectionPosition(2);  // where columns 1 and 2 begin
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(edge + 1, 8));
  // The move is built by hand so that it reports the left button as held, which the header needs
  // to treat it as a drag.
  QMouseEvent drag(QEvent::MouseMove, QPointF(edge + 60, 8),
                   bar->mapToGlobal(QPointF(edge + 60, 8)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(bar, &drag);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(edge + 60, 8));
  // The exact width is left open, since it depends on where the style lets the grip begin. Column
  // 0 keeping its 55 shows that the right edge was dragged.
  EXPECT_GT(header->sectionSize(1), 0);
  EXPECT_EQ(header->sectionSize(0), 55);
}

// The box's text is read as a number: below the range it becomes "1", above it "50", and text that
// is no number counts as too small. A value that passes keeps its own spelling, so "１２" in
// full-width digits and "0.99999999" stay as they are, while "1e9" is read with its exponent and
// ends as "50".
TEST_F(WindowTest, ThreadBoxKeepsItsCountBetweenOneAndFifty) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {{"0", "1"},
               {"-3", "1"},
               {"", "1"},
               {"51", "50"},
               {"99", "50"},
               {"1", "1"},
               {"10", "10"},
               {"50", "50"},
               {"abc", "1"},
               {"7", "7"},
               {"0.99999999", "0.99999999"},
               {"-", "1"},
               {"1e9", "50"},
               {"１２", "１２"}};
  QLineEdit* box = Box(names::kThreadBox);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    box->setText(U(c.text));
    // No events are handled between setText and this line, so the correction has to happen within
    // the change itself.
    EXPECT_EQ(box->text(), U(c.expected));
    // What a run reads is the corrected box.
    EXPECT_EQ(window_->bridge().BoxText(EditBox::Threads), ToAnsi(U(c.expected)));
  }
}

// The timeout box is not corrected the way the thread box is; the text stays and the number is
// worked out for the fetch. Text without a number gives 0, "7x" gives its leading 7, and "-10"
// goes through as a negative value. "1e9" fits into three characters but stands for a billion, and
// the fetch gets 999.
TEST_F(WindowTest, TimeoutBoxSetsTheFetchLimit) {
  // Every search here fails its first fetch; the fetch shows the limit it was given.
  ASSERT_TRUE(RunFailingSearch());
  EXPECT_EQ(fetcher_->LastTimeout(), 10);  // taken from the box at start

  const struct {
    const char* text;
    int seconds;
  } cases[] = {{"5", 5}, {"", 0},      {"-10", -10}, {"999", 999}, {"7x", 7},
               {"-", 0}, {"1e9", 999}, {"abc", 0},   {"１２", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Box(names::kTimeoutBox)->setText(U(c.text));
    // The limit can be observed only through a fetch, so each case runs a whole search. The helper
    // also waits for the start button, without which the next case's click would be lost.
    ASSERT_TRUE(RunFailingSearch());
    EXPECT_EQ(fetcher_->LastTimeout(), c.seconds);
  }
}

// The limit holds both for keys, where the fourth digit is refused, and for text set by the
// program, where "99999" is cut to "999".
TEST_F(WindowTest, TimeoutBoxTakesAtMostThreeCharacters) {
  QLineEdit* box = Box(names::kTimeoutBox);
  box->clear();
  QTest::keyClicks(box, "1234");
  EXPECT_EQ(box->text(), "123");
  box->setText("99999");
  EXPECT_EQ(box->text(), "999");
}

// The filter works on typed characters one at a time: of "a1 -" the 1 and the minus get through.
// It does not check that the result is a number, so "1-" may stand in the box.
TEST_F(WindowTest, NumberBoxesTakeTypedDigitsAndMinusOnly) {
  QLineEdit* timeout = Box(names::kTimeoutBox);
  timeout->clear();
  QTest::keyClicks(timeout, "a1 -");
  EXPECT_EQ(timeout->text(), "1-");
  QTest::keyClick(timeout, Qt::Key_Backspace);
  EXPECT_EQ(timeout->text(), "1");
  // These characters come without a key code, so the filter must judge the text of the event. The
  // ideograph and the comma are dropped and the 2 is appended to the 1.
  Type(timeout, U("五,2"));
  EXPECT_EQ(timeout->text(), "12");

  // An input method's commit is typed text too.
  QInputMethodEvent commit;
  commit.setCommitString(U("三"));
  QApplication::sendEvent(timeout, &commit);
  EXPECT_EQ(timeout->text(), "12");

  QLineEdit* threads = Box(names::kThreadBox);
  threads->setText("1");
  // With the cursor at the end the typed 5 lands behind the 1 and gives 15. In front of it the
  // text would be 51, which the range rule would turn into 50.
  threads->end(false);
  QTest::keyClicks(threads, "x5");
  EXPECT_EQ(threads->text(), "15");
  QTest::keyClick(threads, Qt::Key_Home);
  QTest::keyClick(threads, Qt::Key_Minus);  // "-15" is below 1: the rule writes "1"
  EXPECT_EQ(threads->text(), "1");

  // Other boxes take any text.
  QTest::keyClicks(Box(names::kKeywordBox), "ab-1");
  EXPECT_EQ(Box(names::kKeywordBox)->text(), "ab-1");
}

// The filter for typed keys does not apply to pasted text, so letters can get into the box. The
// code that reads the number therefore has to cope with any text.
TEST_F(WindowTest, PasteIntoNumberBoxIsNotFiltered) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText("ab");
  // Some platforms provide no working clipboard. Reading back what was just written tells that
  // apart from a paste that goes wrong.
  if (clipboard->text() != "ab") GTEST_SKIP() << "no clipboard on this platform";
  QLineEdit* timeout = Box(names::kTimeoutBox);
  timeout->clear();
  QTest::keyClick(timeout, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(timeout->text(), "ab");
  clipboard->setText("12345");
  timeout->clear();
  timeout->paste();
  EXPECT_EQ(timeout->text(), "123");  // the length limit holds for pasted text
}

// The key goes to the control with the focus, so it has to get from there to the window, even from
// boxes and lists that handle keys themselves.
TEST_F(WindowTest, EscapeClosesFromEveryControl) {
  QSignalSpy closed(window_.get(), &MainWindow::closed);
  const char* controls[] = {
      names::kKeywordBox,         names::kAreaBox,        names::kFilterBox,
      names::kThreadBox,          names::kTimeoutBox,     names::kStartSearchButton,
      names::kStartDetailButton,  names::kStopButton,     names::kClearAllButton,
      names::kClearDetailsButton, names::kExportButton,   names::kList,
      names::kRequireContact,     names::kConfirmDetails, names::kStrongMobile};
  int expected = 0;
  for (const char* name : controls) {
    SCOPED_TRACE(name);
    // The previous round's Escape closed the window, which hides it but does not destroy it, so it
    // can be shown again for the next control. The running count proves one closed signal per
    // Escape.
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QWidget* control = Find(name);
    control->setFocus();
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), ++expected);
    EXPECT_FALSE(window_->isVisible());
  }
}

// With no run going on, a stop still tidies up: it drops rows with a blank key, numbers the
// remaining ones afresh and rewrites the panels from the last search. No question or message may
// appear.
TEST_F(WindowTest, StopAtRestRefreshesTheBarAndCompactsTheTable) {
  ResultTable& table = window_->table();
  table.AppendCompany("qv1", "A");
  table.AppendCompany("   ", "blank");
  table.AppendCompany("qv3", "C");
  // A wrong sequence number in the last row. It has to become 2 once the blank row is gone, which
  // shows that the rows are renumbered and not merely moved up.
  table.SetCell(2, 0, "7");
  ASSERT_TRUE(WaitForModelRows(3));
  // Panel 3 gets a text the stop must replace with its page count. Panel 9 gets one that must
  // survive, because without a run there is no elapsed time to show.
  window_->bridge().SetPanelText(3, "x");
  window_->bridge().SetPanelText(9, "y");
  Box(names::kKeywordBox)->setText("kw");

  Click(names::kStopButton);
  ASSERT_TRUE(
      WaitUntil([&]() { return Panel(3) == U("共0页") && window_->model().rowCount() == 2; }));
  EXPECT_EQ(Panel(0), U(" 关键字:"));  // the settings of the last search, not the box
  EXPECT_EQ(Panel(8), U("状态:未开始"));
  EXPECT_EQ(Panel(9), "y");
  EXPECT_EQ(Cell(0, 0), "1");
  EXPECT_EQ(Cell(1, 0), "2");
  EXPECT_EQ(Cell(1, 1), "qv3");
  EXPECT_EQ(Box(names::kKeywordBox)->text(), "kw");
  EXPECT_TRUE(Find(names::kStartSearchButton)->isEnabled());
  EXPECT_TRUE(Find(names::kStartDetailButton)->isEnabled());
  EXPECT_FALSE(window_->findChild<QTimer*>(U(names::kClock))->isActive());
  EXPECT_TRUE(dialogs_->Calls().empty());
}

// The rows were never exported, so both buttons ask first; the fake dialogs answer yes by default.
// The cells are read straight after each click without waiting, so the list has to be up to date
// by the time the button's handler returns.
TEST_F(WindowTest, ClearButtonsEmptyDetailsThenEverything) {
  ResultTable& table = window_->table();
  for (const char* key : {"qv1", "qv2"}) {
    table.AppendCompany(key, "name");
    for (int c = kColumnContact; c < kColumnCount; ++c)
      table.SetCell(table.RowCount() - 1, c, "v");
  }
  ASSERT_TRUE(WaitForModelRows(2));
  ASSERT_TRUE(WaitUntil([&]() { return Cell(1, kColumnAddress) == "v"; }));

  Click(names::kClearDetailsButton);
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(Cell(row, kColumnSeq), QString::number(row + 1));
    EXPECT_EQ(Cell(row, kColumnName), "name");
    for (int c = kColumnContact; c < kColumnCount; ++c)
      EXPECT_EQ(Cell(row, c), "") << c;
  }
  Click(names::kClearAllButton);
  EXPECT_EQ(window_->model().rowCount(), 0);
  EXPECT_EQ(table.RowCount(), 0);
}

TEST_F(WindowTest, DoubleClickOpensTheSelectedCompanyOnly) {
  window_->table().AppendCompany("qv12", "A");
  window_->table().AppendCompany("qv7qv", "B");
  ASSERT_TRUE(WaitForModelRows(2));
  auto* list = Find<QTableView>(names::kList);
  list->clearSelection();
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(100, 300));  // below the rows
  // Time for an opening that should not happen to show itself; a check straight after the click
  // could pass too early.
  QTest::qWait(50);
  EXPECT_TRUE(openedUrls_.empty());

  const QPoint onSecondRow = list->visualRect(window_->model().index(1, 2)).center();
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onSecondRow);
  ASSERT_TRUE(WaitUntil([&]() { return !openedUrls_.empty(); }));
  // Waits on after the first address so that a second opening from the same double click would be
  // counted by the next line.
  QTest::qWait(50);
  ASSERT_EQ(openedUrls_.size(), 1u);
  // The page's address is the base followed by the key with "qv" replaced by "contact" and ".html"
  // added. The key "qv7qv" shows that both occurrences are replaced.
  EXPECT_EQ(openedUrls_[0], "http://127.0.0.1:1/contact7contact.html");
}

// A row's position in the list and in the table can differ for a moment. After compaction the
// table's row 1 is qv3, but the list still shows qv2 there, and what the user sees is what must
// open.
TEST_F(WindowTest, DoubleClickOpensTheCompanyTheRowShowsBeforeTheListCatchesUp) {
  ResultTable& table = window_->table();
  table.AppendCompany("  ", "blanked");
  table.AppendCompany("qv2", "B");
  table.AppendCompany("qv3", "C");
  ASSERT_TRUE(WaitForModelRows(3));
  auto* list = Find<QTableView>(names::kList);
  const QPoint onSecondRow = list->visualRect(window_->model().index(1, 2)).center();
  // A stop compacts the table on a worker; the list still shows the row it dropped.
  table.CompactTable();
  // Confirms the setup: no events have been handled since the compaction, so the list still has
  // its three rows. If it had caught up already, the test would prove nothing.
  ASSERT_EQ(window_->model().rowCount(), 3);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onSecondRow);
  ASSERT_TRUE(WaitUntil([&]() { return !openedUrls_.empty(); }));
  EXPECT_EQ(openedUrls_[0], "http://127.0.0.1:1/contact2.html");
}

// Row "c" is selected at position 2, and deleting row 0 moves it to position 1. The selection must
// move with it, or a double click would open another company.
TEST_F(WindowTest, SelectionFollowsItsRowWhenRowsBeforeItGo) {
  ResultTable& table = window_->table();
  for (const char* key : {"a", "b", "c"})
    table.AppendCompany(key, key);
  ASSERT_TRUE(WaitForModelRows(3));
  Find<QTableView>(names::kList)->selectRow(2);
  table.DeleteRow(0);
  ASSERT_TRUE(WaitForModelRows(2));
  ASSERT_EQ(window_->bridge().SelectedRow(), 1);
  EXPECT_EQ(Cell(1, kColumnId), "c");
}

TEST_F(WindowTest, ListKeepsUpWithManyWritersAndCompactions) {
  ResultTable& table = window_->table();
  constexpr int kWriters = 50, kRowsEach = 40;
  // Counts the 50 writers and the one thread that compacts. The wait below needs all 51 to be done
  // before comparing row counts, as the table is still changing until then.
  std::atomic<int> running{kWriters + 1};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < kRowsEach; ++i) {
        const Text key = "k" + std::to_string(t) + "_" + std::to_string(i);
        const RowId id = table.AppendCompany(key, "name" + key);
        // The cell is addressed by row id because a compaction on the other thread may have moved
        // the row since it was appended. An index taken a moment earlier could hit a neighbour.
        table.SetCellById(id, kColumnContact, "c" + key);
      }
      --running;
    });
  }
  // Blanks a few rows now and then and compacts them away, as detail collection and stops do.
  threads.emplace_back([&]() {
    for (int round = 0; round < 20; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const int rows = table.RowCount();
      // This thread is the one that removes rows, while the writers only append, so an index taken
      // from rows is still in range when IdAt uses it. The row in the middle is chosen so that
      // rows after it have to move.
      if (rows > 0) table.BlankRowById(table.IdAt(rows / 2));
      table.CompactTable();
    }
    --running;
  });
  const bool settled = WaitUntil(
      [&]() { return running.load() == 0 && window_->model().rowCount() == table.RowCount(); });
  // The threads are joined before the result is asserted. A failed ASSERT returns from the test,
  // and destroying threads that are still joinable would end the whole process.
  for (auto& thread : threads)
    thread.join();
  ASSERT_TRUE(settled);
  // Equal row counts do not prove that the last cell changes have reached the list, so the model
  // is brought up to date before cells are compared.
  window_->model().Sync();

  const std::vector<RowCells> rows = table.Snapshot();
  ASSERT_EQ(window_->model().rowCount(), static_cast<int>(rows.size()));
  // 50 writers with 40 rows each append 2000 rows. The other thread blanks at most one row in each
  // of its 20 rounds, so at least 1980 must remain.
  EXPECT_GE(rows.size(), static_cast<size_t>(kWriters * kRowsEach - 20));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (int c : {kColumnSeq, kColumnId, kColumnName, kColumnContact}) {
      ASSERT_EQ(Cell(static_cast<int>(r), c), ToQString(rows[r][static_cast<size_t>(c)]))
          << "row " << r << " column " << c;
    }
  }
}

TEST_F(WindowTest, WorkersReachTheWindowOnlyThroughTheGuiThread) {
  WindowBridge& bridge = window_->bridge();
  QTimer* clock = window_->findChild<QTimer*>(U(names::kClock));
  // Starts a thread and joins it at once, which blocks the GUI thread for as long as the work
  // lasts. A bridge call that waited for the GUI thread would hang here, so the calls have to
  // leave their change behind and return.
  auto onWorker = [](const std::function<void()>& work) { std::thread(work).join(); };

  onWorker([&]() { bridge.SetStartButtonsEnabled(false); });
  ASSERT_TRUE(WaitUntil([&]() { return !Find(names::kStartSearchButton)->isEnabled(); }));
  EXPECT_FALSE(Find(names::kStartDetailButton)->isEnabled());
  for (const char* always : {names::kStopButton, names::kClearAllButton, names::kClearDetailsButton,
                             names::kExportButton}) {
    EXPECT_TRUE(Find(always)->isEnabled()) << always;
  }
  onWorker([&]() { bridge.SetStartButtonsEnabled(true); });
  ASSERT_TRUE(WaitUntil([&]() { return Find(names::kStartSearchButton)->isEnabled(); }));

  onWorker([&]() { bridge.SetTimerPeriod(10); });
  EXPECT_EQ(bridge.TimerPeriod(), 10);  // seen at once by the next worker
  // The timer itself starts when the GUI thread gets round to it, unlike the period, which the
  // bridge reports straight away. The panel's text ending in seconds shows that the clock's ticks
  // write the elapsed time.
  ASSERT_TRUE(WaitUntil([&]() { return clock->isActive() && Panel(9).endsWith(U("秒")); }));
  EXPECT_EQ(clock->interval(), 10);
  onWorker([&]() { bridge.SetTimerPeriod(0); });
  ASSERT_TRUE(WaitUntil([&]() { return !clock->isActive(); }));
  // Period 0 stops the clock and leaves the last time standing. Waiting 50 ms, five former ticks,
  // shows that nothing goes on writing it.
  const QString frozen = Panel(9);
  QTest::qWait(50);
  EXPECT_EQ(Panel(9), frozen);

  // Many writers, and the last write wins.
  std::vector<std::thread> writers;
  // The remainder by 9 spreads the writes over panels 0 to 8 and spares panel 9, whose frozen time
  // is compared again further down.
  for (int t = 0; t < 50; ++t) {
    writers.emplace_back([&bridge, t]() {
      for (int i = 0; i < 200; ++i)
        bridge.SetPanelText(i % 9, "w" + std::to_string(t));
    });
  }
  for (auto& writer : writers)
    writer.join();
  // Starts after the writers have been joined, so these texts are the last ones written and must
  // be the ones that remain, whatever is still queued from before.
  onWorker([&]() {
    for (int panel = 0; panel < 9; ++panel)
      bridge.SetPanelText(panel, "last");
    // The panels run from 0 to 9, so -1 and 10 lie just outside. Such a call has to be ignored
    // without disturbing its neighbours.
    bridge.SetPanelText(-1, "never");
    bridge.SetPanelText(10, "never");
  });
  ASSERT_TRUE(WaitUntil([&]() {
    for (int panel = 0; panel < 9; ++panel) {
      if (Panel(panel) != "last") return false;
    }
    return true;
  }));
  EXPECT_EQ(Panel(9), frozen);

  Type(Box(names::kKeywordBox), U("手机"));
  Find<QCheckBox>(names::kRequireQQ)->click();
  Find<QCheckBox>(names::kStrongMobile)->click();
  // The GUI thread sits in the join while these values are read, so the bridge must answer from
  // what it has noted on earlier changes. Keyword text arrives in the ANSI code page, not in
  // UTF-8. One click ticks RequireQQ and another unticks StrongMobile, which tells how each of
  // them starts out.
  onWorker([&]() {
    EXPECT_EQ(bridge.BoxText(EditBox::Keyword), "\xCA\xD6\xBB\xFA");  // 手机
    EXPECT_EQ(bridge.BoxText(EditBox::Threads), "10");
    EXPECT_TRUE(bridge.IsTicked(CheckBox::RequireQQ));
    EXPECT_FALSE(bridge.IsTicked(CheckBox::StrongMobile));
    EXPECT_TRUE(bridge.IsTicked(CheckBox::ExportPrompt));
    EXPECT_FALSE(bridge.IsTicked(CheckBox::ConfirmDetails));
  });
}

// The first path lies in a folder that does not exist, so the write fails and the reason is shown
// after the save dialog. The second one succeeds and adds just the save dialog, with no message.
TEST_F(WindowTest, ExportButtonWritesTheFileOrSaysWhyNot) {
  window_->table().AppendCompany("qv1", "A");
  window_->table().AppendCompany("qv2", "B");
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());

  dialogs_->SetSavePath(folder.filePath("missing/out.csv"));
  Click(names::kExportButton);
  auto calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "save");
  // The proposed name joins the keyword, area and filter of the last search with hyphens. No
  // search has run, so all three are empty and the two hyphens remain.
  EXPECT_EQ(calls[0].text, "--.csv");
  EXPECT_TRUE(calls[0].onGuiThread);
  EXPECT_EQ(calls[1].kind, "failure");
  EXPECT_FALSE(calls[1].text.isEmpty());

  const QString path = folder.filePath("out.csv");
  dialogs_->SetSavePath(path);
  Click(names::kExportButton);
  EXPECT_EQ(dialogs_->Calls().size(), 3u);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  // Splitting at the line feeds gives the header, two rows and an empty piece after the last
  // break, which makes four. The carriage returns stay at the ends of the pieces, as the header
  // check shows.
  ASSERT_EQ(lines.size(), 4);  // three lines and nothing after the last break
  EXPECT_EQ(ToQString(lines[0].toStdString()),
            U("序,ID,公司名,联系人,手机,电话,传真,邮箱,QQ,地址\r"));
  EXPECT_TRUE(lines[2].startsWith("2,qv2,B,"));
}

TEST_F(WindowTest, CutOffCellsShowTheirWholeTextAsATooltip) {
  // A QQ number and an address far wider than their columns, and a short name that fits.
  const std::string address(60, 'A');
  const RowId id = window_->table().AppendCompany("qv1", "Ab");
  window_->table().SetCellById(id, kColumnQQ, "1234567890123456789012345");
  window_->table().SetCellById(id, kColumnAddress, address);
  window_->model().Sync();
  auto* list = Find<QTableView>(names::kList);
  QTest::qWait(20);  // the tooltip machinery needs the view laid out

  auto tooltipAt = [&](int column) -> QString {
    // A tooltip left over from the previous column would be taken for this column's answer, so it
    // has to be gone before the next one is requested.
    QToolTip::hideText();  // goes after a short delay
    if (!WaitUntil([]() { return !QToolTip::isVisible(); }, 3000)) return U("<still shown>");
    const QRect cell = list->visualRect(list->model()->index(0, column));
    // Asks for the tooltip directly with the event that Qt sends when the mouse rests on a cell,
    // so the test does not depend on the hover delay or the real pointer.
    QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(tooltipAt(kColumnQQ), U("1234567890123456789012345"));
  EXPECT_EQ(tooltipAt(kColumnAddress), QString::fromStdString(address));
  EXPECT_EQ(tooltipAt(kColumnName), QString()) << "the whole name is shown already";
  EXPECT_EQ(tooltipAt(kColumnSeq), QString());
  EXPECT_EQ(list->textElideMode(), Qt::ElideRight);

  // Widened until the address fits, the cell needs no tooltip any more.
  list->horizontalHeader()->resizeSection(kColumnAddress, 600);
  EXPECT_EQ(tooltipAt(kColumnAddress), QString());
  QToolTip::hideText();
}

// Tabs separate the cells and a line feed ends the row, so neither may occur inside a cell. The
// tab in the name becomes a space, and the carriage return and line feed in the address become
// two. Ten cells give nine tabs, with a run of six where the fields between contact and address
// are empty.
TEST_F(WindowTest, CtrlCCopiesTheSelectedRowAsTabSeparatedCells) {
  ResultTable& table = window_->table();
  table.AppendCompany("qv1", "First Co");
  const RowId second = table.AppendCompany("qv2", "Second\tCo");
  table.SetCellById(second, kColumnContact, ToAnsi(U("王五")));
  table.SetCellById(second, kColumnAddress, "Line\r\nBreak");
  window_->model().Sync();
  auto* list = Find<QTableView>(names::kList);
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  if (clipboard->text() != QStringLiteral("before")) GTEST_SKIP() << "no clipboard here";

  list->setFocus();
  list->selectRow(1);
  // Puts the current cell on the name, so the test shows that the whole selected row is copied and
  // not just the current cell.
  list->setCurrentIndex(list->model()->index(1, kColumnName));
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), U("2\tqv2\tSecond Co\t王五\t\t\t\t\t\tLine  Break\n"));

  // Nothing selected: the clipboard is left alone.
  list->clearSelection();
  clipboard->setText(QStringLiteral("kept"));
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));
}

TEST_F(WindowTest, ColumnsKeepTheirWidthsWhenTheListIsRebuilt) {
  QHeaderView* header = Find<QTableView>(names::kList)->horizontalHeader();
  header->resizeSection(kColumnAddress, 333);  // the user dragged one wider
  ResultTable& table = window_->table();
  for (int i = 0; i < 5; ++i)
    table.AppendCompany("qv" + std::to_string(i), "N" + std::to_string(i));
  window_->model().Sync();
  // Removing rows from the middle rebuilds the list's rows; so does emptying it.
  table.BlankRowById(table.IdAt(2));
  table.CompactTable();
  window_->model().Sync();
  ASSERT_EQ(window_->model().rowCount(), 4);
  Click(names::kClearAllButton);
  ASSERT_EQ(window_->model().rowCount(), 0);
  // The widths a new window has, except for the last column, which keeps the 333 it was dragged
  // to.
  const int widths[] = {55, 0, 200, 60, 100, 110, 70, 70, 70, 333};
  for (int c = 0; c < 10; ++c)
    EXPECT_EQ(header->sectionSize(c), widths[c]) << "column " << c;
}

// Whole runs against the sample site on a port of its own.
class SampleSiteRunTest : public WindowTest {
 protected:
  void SetUp() override {
    site_ = testing::StartedSampleSite(150);
    ASSERT_TRUE(site_);
    // An empty Fetcher makes the window use the real fetch, so these runs go over the network to
    // the local site. The site has to be started first, since its addresses are part of the
    // window's configuration.
    Open(testing::SiteConfigFor(*site_), {});
  }
  void TearDown() override {
    // The window fetches from the site, so it goes first. Left to the destructors the order would
    // be the reverse, because this class's members are destroyed before those of the base class.
    window_.reset();
    site_.reset();
  }
  std::unique_ptr<SampleSite> site_;
};

TEST_F(SampleSiteRunTest, SearchChainsIntoDetailsAndExport) {
  const auto matches = site_->Search("手机", "");
  ASSERT_GT(matches.size(), 20u);
  // Twenty results to a page, rounded up: 41 matches give (41 + 19) / 20 = 3 pages, while 40 give
  // 2.
  const int pages = static_cast<int>((matches.size() + 19) / 20);
  QTemporaryDir folder;
  const QString path = folder.filePath("result.csv");
  dialogs_->SetSavePath(path);

  Type(Box(names::kKeywordBox), U("手机"));
  // Turns on the question between the search and the details. It is off in a new window, where the
  // details follow without being asked for.
  Find<QCheckBox>(names::kConfirmDetails)->click();
  Click(names::kStartSearchButton);
  EXPECT_FALSE(Find(names::kStartSearchButton)->isEnabled());
  // The export is the last step of the chain, so the file's existence shows that search, details
  // and both questions are behind. The two waits after it are still needed, for the engine's
  // remaining work and for the window to show the end.
  ASSERT_TRUE(WaitUntil([&]() { return QFile::exists(path); }, 20000));
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitUntil([&]() {
    return window_->model().rowCount() == window_->table().RowCount() &&
           Find(names::kStartSearchButton)->isEnabled() && Panel(8) == U("状态:未开始");
  }));

  const auto calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, "question");
  EXPECT_EQ(calls[0].text, U("采集公司已完成\r\n是否开始采集信息"));
  EXPECT_EQ(calls[0].title, U("完成"));
  EXPECT_EQ(calls[0].owner, Owner::MainWindow);
  EXPECT_EQ(calls[1].kind, "question");
  EXPECT_EQ(calls[1].text, U("采集信息已完成\r\n是否导出"));
  EXPECT_EQ(calls[1].owner, Owner::None);
  // The export question is asked on the worker itself and belongs to no window, while the one
  // before it is owned by the main window.
  EXPECT_FALSE(calls[1].onGuiThread);
  EXPECT_EQ(calls[2].kind, "save");
  EXPECT_EQ(calls[2].text, U("手机--.csv"));
  EXPECT_EQ(calls[2].title, QString::fromUtf8(DesktopFolder()));

  const int rows = window_->model().rowCount();
  const CounterValues counters = window_->engine().Counters();
  EXPECT_EQ(counters.totalCount, static_cast<int>(matches.size()));
  // A company the filters reject is still counted in the total but leaves the table, so the rows
  // match the valid count and not the number of matches.
  EXPECT_EQ(counters.validCount + counters.filteredCount, counters.totalCount);
  EXPECT_EQ(rows, counters.validCount);
  EXPECT_GT(rows, 0);
  EXPECT_EQ(Panel(0), U(" 关键字:手机"));
  EXPECT_EQ(Panel(3), U("共%1页").arg(pages));
  EXPECT_EQ(Panel(5), U("第%1条").arg(matches.size()));
  EXPECT_EQ(Panel(7), U("有效%1条").arg(rows));
  EXPECT_TRUE(Panel(9).endsWith(U("秒")));
  EXPECT_FALSE(window_->findChild<QTimer*>(U(names::kClock))->isActive());

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray csv = file.readAll();
  // One line break for each row and one for the header, which also shows that no cell has brought
  // a break of its own into the file.
  EXPECT_EQ(csv.count("\r\n"), rows + 1);
  for (int r = 0; r < rows; ++r) {
    // The file is written in the ANSI code page, so the name shown in the list is converted back
    // before it is looked for.
    EXPECT_TRUE(csv.contains(QByteArray::fromStdString(ToAnsi(Cell(r, kColumnName))))) << r;
  }
  int filledCells = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = kColumnContact; c < kColumnCount; ++c)
      filledCells += Cell(r, c).isEmpty() ? 0 : 1;
  }
  EXPECT_GT(filledCells, rows);  // the contact pages reached the list
}

// A site that refuses ten contact pages after twenty: the window asks whether to wait, waits for
// the site, names the pages refused before it paused, and 开始信息 fetches them.
TEST_F(SampleSiteRunTest, ARefusingSiteIsWaitedForAndTheNextCollectionCompletesTheHarvest) {
  SampleSiteOptions options;
  options.port = 0;
  options.companies = 150;
  // The site serves 20 contact pages and then refuses 10 requests. Four refusals go to pages that
  // end up as failed; the fifth makes the run pause, and the remaining ones are used up before the
  // site answers normally again.
  options.blockAfter = 20;
  options.blockFor = 10;
  SampleSite refusing(options);
  ASSERT_TRUE(refusing.Start());
  Open(testing::SiteConfigFor(refusing), {});
  // The 5 is the run of bad pages that triggers the question, as its text below confirms. The
  // pauses are cut to milliseconds to keep the test short.
  window_->engine().SetBlockPause(
      BlockPauseSettings{5, std::chrono::milliseconds(20), std::chrono::milliseconds(40)});
  const auto matches = refusing.Search("手机", "");
  ASSERT_GT(matches.size(), 30u);
  // Rows that hold no detail at all when every page has been read.
  int withoutAnyField = 0;
  // Some companies have no details at all, so their rows stay empty even after a successful fetch.
  // Counting them beforehand lets the test expect exactly four more empty rows after the first run
  // and none beyond them after the second.
  for (const SampleCompany* c : matches) {
    withoutAnyField += c->contact.empty() && c->mobile.empty() && c->phone.empty() &&
                       c->fax.empty() && c->email.empty() && c->qq.empty() && c->address.empty();
  }
  const auto rowsWithoutDetails = [&] {
    int n = 0;
    for (int r = 0; r < window_->model().rowCount(); ++r) {
      bool any = false;
      for (int c = kColumnContact; c < kColumnCount; ++c)
        any = any || !Cell(r, c).isEmpty();
      n += any ? 0 : 1;
    }
    return n;
  };
  QTemporaryDir folder;
  const QString path = folder.filePath("result.csv");
  dialogs_->SetSavePath(path);
  // One worker: the pages come in order, four are refused before the run pauses on the fifth.
  Box(names::kThreadBox)->setText(U("1"));
  Type(Box(names::kKeywordBox), U("手机"));
  Click(names::kStartSearchButton);
  ASSERT_TRUE(WaitUntil([&]() { return QFile::exists(path); }, 30000));
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitUntil([&]() { return Find(names::kStartDetailButton)->isEnabled(); }));

  auto calls = dialogs_->Calls();
  // In order: the question whether to wait, the summary with the offer to export, the save dialog,
  // and a message about the list of failed pages. Saying yes to the first is what lets the run go
  // on.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, "question");
  EXPECT_EQ(calls[0].text, U("站点可能已拦截采集（连续 5 页不是正常页面）。等待后继续？"));
  EXPECT_EQ(calls[0].owner, Owner::MainWindow);
  EXPECT_TRUE(calls[1].text.startsWith(U("采集信息已完成\r\n失败 4 页：页面异常 4\r\n")))
      << calls[1].text.toStdString();
  EXPECT_EQ(calls[2].kind, "save");
  EXPECT_EQ(calls[3].kind, "message");  // where the list of failed pages went
  EXPECT_EQ(refusing.RefusedCount(), 10);
  ASSERT_TRUE(WaitUntil([&]() { return rowsWithoutDetails() == withoutAnyField + 4; }));

  Click(names::kStartDetailButton);
  // The first run left four calls. A collection without failures adds the export question and the
  // save dialog, so six calls mean that it has got through.
  ASSERT_TRUE(WaitUntil([&]() { return dialogs_->Calls().size() > 5; }, 30000));
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(10)));
  calls = dialogs_->Calls();
  EXPECT_EQ(calls[4].text, U("采集信息已完成\r\n是否导出"));
  EXPECT_TRUE(WaitUntil([&]() { return rowsWithoutDetails() == withoutAnyField; }));
}

// A keyword that matches nothing ends the run with a single message: there is no question about
// details or export, and the table stays empty.
TEST_F(SampleSiteRunTest, SearchWithoutResultsSaysSoAndRests) {
  QTest::keyClicks(Box(names::kKeywordBox), "zzqqxx");
  Click(names::kStartSearchButton);
  ASSERT_TRUE(WaitUntil([&]() { return !dialogs_->Calls().empty(); }));
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(10)));
  const auto calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "message");
  EXPECT_EQ(calls[0].text, U("没有采集结果"));
  EXPECT_EQ(calls[0].title, U("结果"));
  ASSERT_TRUE(WaitUntil([&]() { return Find(names::kStartSearchButton)->isEnabled(); }));
  EXPECT_EQ(window_->model().rowCount(), 0);
  EXPECT_EQ(Panel(8), U("状态:未开始"));
  // The time the search took, frozen as a stopped run shows it, not the starting text.
  EXPECT_TRUE(WaitUntil([&]() { return Panel(9).endsWith(U("秒")); })) << Panel(9).toStdString();
}

// The real dialogs, answered by clicking their buttons.
class RealDialogsTest : public WindowTest {
 protected:
  template <typename T>
  static T* FindTopLevel(const QString& objectName = {}) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* found = qobject_cast<T*>(widget);
      // Hidden top-level widgets are listed too, so a dialog that has been closed but not yet
      // deleted must not be taken for the one just opened. An empty object name accepts any dialog
      // of the type.
      if (found != nullptr && found->isVisible() &&
          (objectName.isEmpty() || found->objectName() == objectName)) {
        return found;
      }
    }
    return nullptr;
  }
  // The save dialog once it is shown, or nullptr after the time limit.
  static QFileDialog* ShownSaveDialog() {
    // The lambda assigns on each try, so after a timeout the variable holds the null pointer of
    // the last failed search and callers can assert on it.
    QFileDialog* dialog = nullptr;
    WaitUntil(
        [&]() { return (dialog = FindTopLevel<QFileDialog>(U(names::kSaveDialog))) != nullptr; });
    return dialog;
  }
};

TEST_F(RealDialogsTest, QuestionWithoutOwnerLeavesTheWindowUsable) {
  QtDialogs dialogs(window_.get());
  // AskYesNo does not return until it is answered, and it is this thread that has to show the box
  // and click it. The question is therefore asked on a worker.
  AskedOnWorker<bool> asked(
      [&]() { return dialogs.AskYesNo(U("采集信息已完成\r\n是否导出"), U("完成"), Owner::None); });
  QMessageBox* box = nullptr;
  const bool shown = WaitUntil([&]() { return (box = FindTopLevel<QMessageBox>()) != nullptr; });
  ASSERT_TRUE(shown) << "no question shown";
  EXPECT_EQ(box->parentWidget(), nullptr);
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The collection core writes its line breaks as CR LF, and the box shows plain line feeds.
  EXPECT_EQ(box->text(), U("采集信息已完成\n是否导出"));
  EXPECT_EQ(box->windowTitle(), U("完成"));
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  EXPECT_FALSE(asked.Given().has_value());
  box->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(asked.Answered());
  EXPECT_EQ(asked.Given(), std::optional<bool>(true));
}

TEST_F(RealDialogsTest, QuestionOwnedByTheWindowIsModalToIt) {
  QtDialogs dialogs(window_.get());
  QWidget* parent = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
  QTimer answerer;
  // The answer comes from a timer so that it also arrives if the box runs an event loop of its
  // own, during which the test's next lines would not be reached. The parent and modality are
  // noted before the click, because the box may be gone afterwards. A tick that finds no visible
  // box does nothing.
  QObject::connect(&answerer, &QTimer::timeout, [&]() {
    auto* box = window_->findChild<QMessageBox*>();
    if (box == nullptr || !box->isVisible()) return;
    parent = box->parentWidget();
    modality = box->windowModality();
    box->button(QMessageBox::No)->click();
  });
  answerer.start(20);
  AskedOnWorker<bool> asked([&]() {
    return dialogs.AskYesNo(U("采集公司已完成\r\n是否开始采集信息"), U("完成"), Owner::MainWindow);
  });
  ASSERT_TRUE(asked.Answered());
  EXPECT_EQ(asked.Given(), std::optional<bool>(false));
  EXPECT_EQ(parent, window_.get());
  EXPECT_EQ(modality, Qt::WindowModal);
}

TEST_F(RealDialogsTest, SaveDialogFromAWorkerHasNoOwner) {
  QTemporaryDir folder;
  QtDialogs dialogs(window_.get());
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    // The answer is itself optional, so Given() has two levels: the outer one says whether the
    // call has returned, the inner one whether the user chose a file. A cancelled dialog gives an
    // outer value with nothing inside.
    AskedOnWorker<std::optional<SaveAnswer>> asked(
        [&]() { return dialogs.AskSavePath(U("abc-def-.csv"), folder.path()); });
    QFileDialog* dialog = ShownSaveDialog();
    ASSERT_NE(dialog, nullptr) << "no save dialog shown";
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(dialog->windowTitle(), U("保存采集"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    ASSERT_EQ(dialog->nameFilters().size(), 2);
    EXPECT_TRUE(dialog->nameFilters()[0].startsWith(U("文本文件（*.csv）")));
    EXPECT_TRUE(dialog->nameFilters()[1].startsWith(U("Excel 工作簿（*.xlsx）")));
    EXPECT_TRUE(dialog->selectedNameFilter().startsWith(U("文本文件（*.csv）")));
    EXPECT_EQ(dialog->defaultSuffix(), "csv");
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(dialog->selectedFiles()[0], QDir(folder.path()).filePath(U("abc-def-.csv")));
    const QString chosen = QDir(folder.path()).filePath("result");
    if (accept) {
      // Typed into the name box, as a user would (selectFile leaves a focused box alone).
      auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(nameBox, nullptr);
      nameBox->setText("result");
      // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
      // possible, and since the function is virtual, the file dialog's own version still runs and
      // completes the name.
      static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    } else {
      dialog->reject();
    }
    ASSERT_TRUE(asked.Answered());
    const auto result = asked.Given();
    if (accept) {
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->path, chosen + ".csv");  // the chosen filter's ending
      EXPECT_EQ((*result)->format, ExportFormat::Csv);
    } else {
      EXPECT_FALSE(result->has_value());
    }
  }
}

// The user picks the workbook filter in the real dialog: the proposed name takes its ending and
// the export writes a workbook; a name typed without an ending gets the filter's ending.
TEST_F(RealDialogsTest, WorkbookFilterPicksTheXlsxFormat) {
  QTemporaryDir folder;
  QtDialogs dialogs(window_.get());
  const struct {
    const char* typed;  // nullptr: keep the proposed name
    const char* file;
  } cases[] = {
      {nullptr, "abc-def-.xlsx"}, {"result", "result.xlsx"}, {"gui-full", "gui-full.xlsx"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    AskedOnWorker<std::optional<SaveAnswer>> asked(
        [&]() { return dialogs.AskSavePath(U("abc-def-.csv"), folder.path()); });
    QFileDialog* dialog = ShownSaveDialog();
    ASSERT_NE(dialog, nullptr) << "no save dialog shown";
    auto* filters = dialog->findChild<QComboBox*>("fileTypeCombo");
    auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(filters, nullptr);
    ASSERT_NE(nameBox, nullptr);
    filters->setFocus();
    QTest::keyClick(filters, Qt::Key_Down);  // as a user steps to the second entry
    EXPECT_TRUE(dialog->selectedNameFilter().startsWith(U("Excel 工作簿（*.xlsx）")));
    EXPECT_EQ(nameBox->text(), U("abc-def-.xlsx"));
    if (c.typed != nullptr) nameBox->setText(U(c.typed));
    static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    ASSERT_TRUE(asked.Answered());
    const auto result = asked.Given();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->path, QDir(folder.path()).filePath(U(c.file)));
    EXPECT_EQ((*result)->format, ExportFormat::Xlsx);
  }
}

// The window's export button with the workbook chosen: the file is a workbook of the table,
// and a failed workbook is reported like a failed CSV.
TEST_F(WindowTest, ExportButtonWritesAWorkbook) {
  window_->table().AppendCompany("qv1", ToAnsi(U("公司")));
  window_->table().SetCell(0, kColumnMobile, "013800138000");
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());

  dialogs_->SetSavePath(folder.filePath("missing/out.xlsx"));
  Click(names::kExportButton);
  auto calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].kind, "failure");
  EXPECT_TRUE(calls[1].text.contains(folder.filePath("missing/out.xlsx")))
      << calls[1].text.toStdString();

  const QString path = folder.filePath("out.xlsx");
  dialogs_->SetSavePath(path);
  Click(names::kExportButton);
  EXPECT_EQ(dialogs_->Calls().size(), 3u);
  const auto sheet = readback::ReadFirstSheet(path.toStdString());
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(sheet->cells.at({1, kColumnName}).text, "公司");
  EXPECT_EQ(sheet->cells.at({1, kColumnMobile}).text, "013800138000");
  // The number begins with a zero, which a numeric cell would lose, so it has to be stored as
  // text. Row 0 of the sheet is the header, hence row 1 for the first company.
  EXPECT_EQ(sheet->cells.at({1, kColumnMobile}).type, "inlineStr");
}

TEST_F(RealDialogsTest, QuestionsAndTheSaveDialogSpeakChinese) {
  QtDialogs dialogs(window_.get());
  AskedOnWorker<bool> asked(
      [&]() { return dialogs.AskYesNo(U("采集信息已完成\r\n是否导出"), U("完成"), Owner::None); });
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitUntil([&]() { return (box = FindTopLevel<QMessageBox>()) != nullptr; }))
      << "no question shown";
  EXPECT_EQ(box->button(QMessageBox::Yes)->text(), U("是(&Y)"));
  EXPECT_EQ(box->button(QMessageBox::No)->text(), U("否(&N)"));
  box->button(QMessageBox::No)->click();
  ASSERT_TRUE(asked.Answered());

  // The save dialog, opened by the export button, over a folder where the name is taken.
  QTemporaryDir folder;
  // An empty file under the name that is going to be chosen, so that accepting the dialog brings
  // up the question about replacing it.
  QFile taken(folder.filePath("taken.csv"));
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  // Starts with a value, so the check for an empty result proves that the dialog returned one and
  // not that the variable was left untouched.
  std::optional<SaveAnswer> chosen = SaveAnswer{QStringLiteral("unset")};
  QString labels, buttons, overwriteText, overwriteButtons;
  QTimer driver;
  // AskSavePath is called on this thread below and blocks it, so the timer drives the dialog in
  // steps. The first tick that finds it notes the labels and buttons, types the name and queues
  // the acceptance. A later tick finds the overwrite question, notes its texts, says no, cancels
  // the dialog and stops the timer.
  QObject::connect(&driver, &QTimer::timeout, [&]() {
    auto* dialog = FindTopLevel<QFileDialog>(U(names::kSaveDialog));
    if (dialog == nullptr) return;
    if (auto* question = dialog->findChild<QMessageBox*>(); question && question->isVisible()) {
      overwriteText = question->text();
      overwriteButtons = question->button(QMessageBox::Yes)->text() + u'/' +
                         question->button(QMessageBox::No)->text();
      question->button(QMessageBox::No)->click();
      dialog->reject();
      driver.stop();
      return;
    }
    // Labels that have been collected mark the first step as done. Without this line the ticks
    // before the overwrite question appears would queue the acceptance again and again.
    if (!labels.isEmpty()) return;
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
      labels += dialog->findChild<QLabel*>(name)->text() + u'|';
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->isVisible() && !button->text().isEmpty()) buttons += button->text() + u'|';
    }
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("taken.csv");
    // As the Save button does; asks whether to replace the file, in a loop of its own (queued,
    // so that this timer keeps firing in that loop).
    QMetaObject::invokeMethod(
        dialog, [dialog]() { static_cast<QDialog*>(dialog)->accept(); }, Qt::QueuedConnection);
  });
  driver.start(20);
  chosen = dialogs.AskSavePath(U("x.csv"), folder.path());
  driver.stop();
  EXPECT_FALSE(chosen.has_value());
  EXPECT_EQ(labels, U("查找范围：|文件名称(&N)：|文件类型：|"));
  EXPECT_TRUE(buttons.contains(U("保存(&S)|"))) << buttons.toStdString();
  EXPECT_TRUE(buttons.contains(U("取消|"))) << buttons.toStdString();
  EXPECT_EQ(overwriteText, U("taken.csv 已存在。\n您想要替换它吗？"));
  EXPECT_EQ(overwriteButtons, U("是(&Y)/否(&N)"));
}

// The window against a site that cannot be reached at all, with the real fetch.
TEST_F(WindowTest, DeadSiteIsNamedAsSuchAndTheBarRests) {
  // Nothing listens on this port, so the connection is refused by the system and the test needs no
  // outside network.
  const std::string hostPort = "127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/";
  SiteConfig site;
  site.searchUrlPrefix = "http://" + hostPort + "scom?kw=";
  site.companyPageBase = "http://" + hostPort;
  site.companyLinkMarker = hostPort;
  Open(site, {});
  Type(Box(names::kKeywordBox), U("手机"));
  ASSERT_TRUE(RunFailingSearch());
  const auto calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "message");
  EXPECT_TRUE(calls[0].text.startsWith(U("无法连接站点："))) << calls[0].text.toStdString();
  EXPECT_GT(calls[0].text.size(), U("无法连接站点：").size());  // the reason follows
  EXPECT_EQ(calls[0].title, U("结果"));
  // At rest as after a stop: the state panel and a frozen time, not the starting text.
  ASSERT_TRUE(
      WaitUntil([&]() { return Panel(8) == U("状态:未开始") && Panel(9) != U("正在开始"); }));
  EXPECT_TRUE(Panel(9).endsWith(U("秒"))) << Panel(9).toStdString();
  EXPECT_EQ(Panel(3), U("共0页"));
}

// Fetches through the real fetch until told to fail every contact page, as a site that has
// gone away answers; counts the contact pages it let through.
class DyingSite {
 public:
  // The count covers contact pages alone; search pages pass at any time, so the list of companies
  // is complete before the site seems to die.
  explicit DyingSite(int contactPagesBeforeDeath) : left_(contactPagesBeforeDeath) {}
  Fetcher Make() {
    return [this, fetch = MakeFetcher(FetchSettings{}, [] { return false; })](
               const Text& url, const Text& verb, int timeout) {
      const bool contactPage = url.find("contact") != Text::npos;
      // fetch_sub returns the value before the subtraction: with 5 pages allowed, callers get 5,
      // 4, 3, 2 and 1 and pass, and the sixth gets 0 and is refused. Being atomic, it lets exactly
      // that many through however many workers fetch at once. After Revive() the count goes on
      // falling but no longer matters.
      if (contactPage && left_.fetch_sub(1) <= 0 && dead_.load()) {
        FetchOutcome refused;
        refused.failure = FetchFailure::Connect;
        refused.reason = "Connection refused";
        return refused;
      }
      return fetch(url, verb, timeout);
    };
  }
  void Revive() { dead_.store(false); }

 private:
  std::atomic<int> left_;
  std::atomic<bool> dead_{true};
};

TEST_F(SampleSiteRunTest, SiteThatDiesDuringDetailsIsReportedAndRefetched) {
  auto dying = std::make_shared<DyingSite>(5);
  // Copied before Open() destroys the window that owns the engine. It still points at the running
  // sample site.
  SiteConfig config = window_->engine().Config();
  Open(config, dying->Make());
  QTemporaryDir folder;
  const QString path = folder.filePath("harvest.csv");
  dialogs_->SetSavePath(path);

  Type(Box(names::kKeywordBox), U("手机"));
  Click(names::kStartSearchButton);
  ASSERT_TRUE(WaitUntil([&]() { return QFile::exists(path); }, 30000));
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(10)));
  const int rows = window_->table().RowCount();
  ASSERT_GT(rows, 5);
  // Each row has one contact page and five pages were let through, so the rest must have failed.
  const int failed = rows - 5;

  auto calls = dialogs_->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "question");
  const QString question = calls[0].text;
  EXPECT_TRUE(question.startsWith(U("采集信息已完成\r\n"))) << question.toStdString();
  EXPECT_TRUE(question.endsWith(U("\r\n是否导出"))) << question.toStdString();
  // arg() replaces both occurrences of %1, so the same number is expected for the pages in total
  // and for those that failed to connect.
  EXPECT_TRUE(question.contains(U("失败 %1 页：连接失败 %1").arg(failed)))
      << question.toStdString();
  EXPECT_TRUE(question.contains(U("采集公司信息"))) << question.toStdString();
  EXPECT_EQ(calls[1].kind, "save");

  // The failure list beside the export, one "address<TAB>reason" line a failed page.
  QFile list(folder.filePath(U("harvest-失败页.txt")));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = list.readAll().split('\n');
  // The last line ends with a break, so splitting gives one empty piece more than there are failed
  // pages.
  ASSERT_EQ(lines.size(), failed + 1);
  EXPECT_TRUE(lines[0].contains("contact")) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith("\tConnection refused")) << lines[0].toStdString();
  EXPECT_TRUE(lines.back().isEmpty());

  // Back again: 采集公司信息 fetches exactly the missing pages, and nothing is reported.
  dying->Revive();
  ASSERT_TRUE(WaitUntil([&]() { return Find(names::kStartDetailButton)->isEnabled(); }));
  const size_t before = dialogs_->Calls().size();
  // Declining the export keeps the second collection to a single call, the question itself, which
  // is what the count below relies on.
  dialogs_->yes = false;
  Click(names::kStartDetailButton);
  ASSERT_TRUE(WaitUntil([&]() { return dialogs_->Calls().size() > before; }, 30000));
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(10)));
  calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().text, U("采集信息已完成\r\n是否导出"));
  EXPECT_EQ(window_->engine().Failures().Counts().Total(), 0);
  int withContact = 0;
  for (int r = 0; r < window_->table().RowCount(); ++r)
    withContact += window_->table().GetCell(r, kColumnContact).empty() ? 0 : 1;
  // Some companies have no contact name, so full rows cannot be demanded. More than the first five
  // plus half of the missing ones shows that the pages were really fetched again.
  EXPECT_GT(withContact, 5 + failed / 2);
}

// The sample site itself goes away during the details and comes back on the same port: what
// the window says matches the engine's own count, whatever the kinds of failure were.
TEST_F(SampleSiteRunTest, SiteStoppedDuringDetailsIsReportedAndRefetchedWhenBack) {
  const int port = site_->Port();
  auto contactPages = std::make_shared<std::atomic<int>>(0);
  auto stopped = std::make_shared<std::once_flag>();
  SampleSite* site = site_.get();
  Open(window_->engine().Config(),
       [fetch = MakeFetcher(FetchSettings{}, [] { return false; }), contactPages, stopped, site](
           const Text& url, const Text& verb, int timeout) {
         // fetch_add returns the earlier value, so 5 belongs to the sixth contact page. The site
         // is stopped before that page is fetched, on the worker that was about to fetch it, while
         // other workers may be in the middle of theirs. How many pages fail therefore varies, and
         // the test compares with the engine's count instead of a fixed number.
         if (url.find("contact") != Text::npos && contactPages->fetch_add(1) == 5) {
           std::call_once(*stopped, [site] { site->Stop(); });
         }
         return fetch(url, verb, timeout);
       });
  QTemporaryDir folder;
  const QString path = folder.filePath("harvest.csv");
  dialogs_->SetSavePath(path);
  Type(Box(names::kKeywordBox), U("手机"));
  Click(names::kStartSearchButton);
  ASSERT_TRUE(WaitUntil([&]() { return QFile::exists(path); }, 60000));
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(30)));

  const FailureCounts counts = window_->engine().Failures().Counts();
  ASSERT_GT(counts.Total(), 0);
  EXPECT_EQ(counts.searchFailed, 0);
  auto calls = dialogs_->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "question");
  EXPECT_TRUE(calls[0].text.contains(QString::fromStdString(FailureLine(counts))))
      << calls[0].text.toStdString();
  QFile list(folder.filePath(U("harvest-失败页.txt")));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  EXPECT_EQ(list.readAll().count('\n'), counts.Total());
  int empty = 0;
  for (int r = 0; r < window_->table().RowCount(); ++r)
    empty += window_->table().GetCell(r, kColumnContact).empty() ? 1 : 0;
  // A row whose page failed has no contact, and so does a company that has none to show, so the
  // empty rows may outnumber the failures.
  EXPECT_GE(empty, counts.Total());

  // The site is back on its port: 采集公司信息 fills the rows, and nothing failed.
  SampleSiteOptions options;
  // The window's addresses contain the port, so the new site has to listen on the old one to be
  // found.
  options.port = port;
  options.companies = 150;
  auto back = std::make_unique<SampleSite>(options);
  ASSERT_TRUE(back->Start());
  ASSERT_TRUE(WaitUntil([&]() { return Find(names::kStartDetailButton)->isEnabled(); }));
  const size_t before = dialogs_->Calls().size();
  dialogs_->yes = false;
  Click(names::kStartDetailButton);
  ASSERT_TRUE(WaitUntil([&]() { return dialogs_->Calls().size() > before; }, 60000));
  ASSERT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(30)));
  calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), before + 1);
  EXPECT_EQ(calls.back().text, U("采集信息已完成\r\n是否导出"));
  int stillEmpty = 0;
  for (int r = 0; r < window_->table().RowCount(); ++r)
    stillEmpty += window_->table().GetCell(r, kColumnContact).empty() ? 1 : 0;
  // Fewer empty rows, not none, because companies without a contact name stay empty however well
  // the fetch goes.
  EXPECT_LT(stillEmpty, empty);
  window_.reset();  // before the site it fetches from
}

// Without the export question the summary comes as a message once the run has settled; a run
// without failures ends as quietly as before.
TEST_F(SampleSiteRunTest, FailuresWithoutAQuestionComeAsAMessage) {
  // The first round lets three contact pages through and must end with a message; the second
  // allows 1 << 30, more than any run here asks for, and must end in silence.
  for (const int healthy : {0, 1}) {
    SCOPED_TRACE(healthy);
    // New dialogs for each round, set before Open() hands them to the window, so the calls of the
    // first round are not counted in the second.
    dialogs_ = std::make_shared<FakeDialogs>();
    auto dying = std::make_shared<DyingSite>(healthy ? 1 << 30 : 3);
    Open(window_->engine().Config(), dying->Make());
    // The box is ticked in a new window, so one click turns the export question off.
    Find<QCheckBox>(names::kExportPrompt)->click();
    Type(Box(names::kKeywordBox), U("手机"));
    Click(names::kStartSearchButton);
    // There is no dialog or file to wait for in this run, so its end is put together from several
    // signs: the time panel has taken its final form, the engine is idle and quiet, and as many
    // companies are counted as the table has rows.
    ASSERT_TRUE(WaitUntil(
        [&]() {
          return Panel(9).endsWith(U("秒")) && window_->engine().Idle() &&
                 window_->engine().WaitForQuiet(std::chrono::milliseconds(0)) &&
                 window_->engine().Counters().totalCount == window_->table().RowCount();
        },
        30000));
    if (healthy) {
      QTest::qWait(600);  // longer than the window takes to notice a settled run
      EXPECT_TRUE(dialogs_->Calls().empty());
      continue;
    }
    ASSERT_TRUE(WaitUntil([&]() { return !dialogs_->Calls().empty(); }));
    const auto calls = dialogs_->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "message");
    EXPECT_TRUE(calls[0].text.startsWith(U("失败 "))) << calls[0].text.toStdString();
    EXPECT_TRUE(calls[0].text.contains(U("采集公司信息"))) << calls[0].text.toStdString();
  }
}

// Rows that no export has written are not discarded without a question naming how many.
TEST_F(WindowTest, DiscardingUnexportedRowsAsksFirst) {
  struct Case {
    const char* button;
    const char* asked;  // the question's first words
  };
  const Case cases[] = {
      {names::kClearAllButton, "表中有 3 行尚未导出"},
      {names::kClearDetailsButton, "表中有 2 行的公司信息尚未导出"},
      {names::kStartSearchButton, "表中有 3 行尚未导出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    dialogs_ = std::make_shared<FakeDialogs>();
    // Builds a new window that uses the dialogs just created; the one from the previous case still
    // holds the old ones.
    SetUp();
    ResultTable& table = window_->table();
    for (const char* key : {"qv1", "qv2", "qv3"})
      table.AppendCompany(key, "name");
    // Two of the three rows get a detail. Clearing everything or starting a search endangers all 3
    // rows, while clearing the details concerns only these 2, as the expected questions say.
    table.SetCell(0, kColumnContact, "v");
    table.SetCell(2, kColumnQQ, "1");
    ASSERT_TRUE(WaitForModelRows(3));
    const int fetches = fetcher_->Count();

    dialogs_->yes = false;
    Click(c.button);
    auto calls = dialogs_->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "question");
    EXPECT_TRUE(calls[0].text.startsWith(U(c.asked))) << calls[0].text.toStdString();
    EXPECT_EQ(calls[0].owner, Owner::MainWindow);
    // After a no the table is unchanged and nothing has been fetched, so the question comes before
    // the first step of the action.
    EXPECT_EQ(table.RowCount(), 3);
    EXPECT_EQ(table.GetCell(0, kColumnContact), "v");
    EXPECT_EQ(fetcher_->Count(), fetches);

    dialogs_->yes = true;
    Click(c.button);
    // At least two, because a search that starts here may already have reported its own failure.
    ASSERT_GE(dialogs_->Calls().size(), 2u);
    EXPECT_EQ(dialogs_->Calls()[1].kind, "question");
    // Covers all three buttons: where the rows themselves are gone, the table gives empty text for
    // a row that no longer exists.
    EXPECT_EQ(table.GetCell(0, kColumnContact), "");
    if (std::string(c.button) == names::kStartSearchButton) {
      EXPECT_TRUE(WaitUntil([&]() { return fetcher_->Count() > fetches; }));
      EXPECT_TRUE(window_->engine().WaitForQuiet(std::chrono::seconds(10)));
    }
  }
}

// The total number of calls is checked after most steps, so a question too many or too few shows
// where it happened. The running total goes from 1 after the first export to 5, 6, 7 and 8.
TEST_F(WindowTest, NothingIsAskedForAnExportedOrEmptyTable) {
  // Empty: nothing to lose.
  Click(names::kClearAllButton);
  Click(names::kClearDetailsButton);
  EXPECT_TRUE(dialogs_->Calls().empty());

  ResultTable& table = window_->table();
  table.AppendCompany("qv1", "A");
  table.AppendCompany("qv2", "B");
  table.SetCell(1, kColumnContact, "v");
  ASSERT_TRUE(WaitForModelRows(2));
  QTemporaryDir folder;
  dialogs_->SetSavePath(folder.filePath("out.csv"));
  Click(names::kExportButton);
  ASSERT_EQ(dialogs_->Calls().size(), 1u);  // the save dialog

  // A cancelled save or a failed write exports nothing.
  table.SetCell(0, kColumnQQ, "5");
  dialogs_->SetSavePath(std::nullopt);
  Click(names::kExportButton);
  dialogs_->SetSavePath(folder.filePath("missing/out.csv"));
  Click(names::kExportButton);
  dialogs_->yes = false;
  Click(names::kClearDetailsButton);
  auto calls = dialogs_->Calls();
  // The first save, the cancelled one, the save that fails together with its failure message, and
  // then the question, which makes five.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4].kind, "question");
  EXPECT_TRUE(calls[4].text.startsWith(U("表中有 1 行的公司信息尚未导出")))
      << calls[4].text.toStdString();

  dialogs_->SetSavePath(folder.filePath("again.csv"));
  Click(names::kExportButton);
  // The answer is still set to no, so the details can only have been cleared because no question
  // was asked.
  Click(names::kClearDetailsButton);
  EXPECT_EQ(table.GetCell(1, kColumnContact), "");
  EXPECT_EQ(dialogs_->Calls().size(), 6u);  // only the last save dialog
  // With their details cleared the rows are no longer what the file holds.
  Click(names::kClearAllButton);
  calls = dialogs_->Calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_TRUE(calls[6].text.startsWith(U("表中有 2 行尚未导出"))) << calls[6].text.toStdString();
  EXPECT_EQ(table.RowCount(), 2);
  Click(names::kExportButton);
  Click(names::kClearAllButton);
  EXPECT_EQ(table.RowCount(), 0);
  EXPECT_EQ(dialogs_->Calls().size(), 8u);  // only the save dialog
}

TEST(CommandLineTest, SiteOptionsAndDefaults) {
  const CommandLine defaults = ParseCommandLine({"qorvex"});
  ASSERT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.site.searchUrlPrefix, SiteConfig{}.searchUrlPrefix);
  EXPECT_TRUE(defaults.demoKeyword.isEmpty());

  const CommandLine given = ParseCommandLine(
      {"qorvex", "--search-url", "http://dir.example:81/scom?kw=", "--company-base",
       "http://co.example/", "--link-marker", "co.example/", "--demo-search", U("手机")});
  ASSERT_TRUE(given.ok);
  EXPECT_EQ(given.site.searchUrlPrefix, "http://dir.example:81/scom?kw=");
  EXPECT_EQ(given.site.companyPageBase, "http://co.example/");
  EXPECT_EQ(given.site.companyLinkMarker, "co.example/");
  EXPECT_EQ(given.demoKeyword, U("手机"));

  const CommandLine fetching = ParseCommandLine(
      {"qorvex", "--proxy", "p.example:3128", "--retries", "2", "--max-rate", "0.5"});
  ASSERT_TRUE(fetching.ok) << fetching.error.toStdString();
  EXPECT_EQ(fetching.fetch.proxy, "p.example:3128");
  EXPECT_EQ(fetching.fetch.retries, 2);
  EXPECT_EQ(fetching.fetch.maxRate, 0.5);
  EXPECT_EQ(defaults.fetch, FetchSettings{});

  // One example for each way to be wrong: an unknown option, a missing value, a stray word, a
  // value that is no number, a retry count above the limit, a proxy without a port and a
  // certificate file that does not exist.
  for (const QStringList& bad :
       {QStringList{"qorvex", "--nope"}, QStringList{"qorvex", "--search-url"},
        QStringList{"qorvex", "stray"}, QStringList{"qorvex", "--after-ms", "soon"},
        QStringList{"qorvex", "--retries", "11"}, QStringList{"qorvex", "--proxy", "nope"},
        QStringList{"qorvex", "--ca-file", "/nonexistent/ca.pem"}}) {
    EXPECT_FALSE(ParseCommandLine(bad).ok) << bad.join(' ').toStdString();
  }
}

// The window reads the site file under its command line; a bad one refuses the start with the
// file's message, before anything is shown or fetched.
TEST(CommandLineTest, TheSiteFileIsReadUnderTheCommandLine) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString good = dir.filePath(QStringLiteral("qorvex.ini"));
  {
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[site]\nsearch-url=http://file.example:81/scom?kw=\n[network]\nretries=3\n");
  }
  const SiteFilePlaces places{std::filesystem::path(dir.path().toStdString()), {}};
  // The file asks for three retries and the command line for one, so the value shows which of them
  // wins.
  CommandLine line = ParseCommandLine({"qorvex", "--retries", "1"});
  ApplySiteFile(line, places);
  ASSERT_TRUE(line.ok) << line.error.toStdString();
  EXPECT_EQ(line.site.searchUrlPrefix, "http://file.example:81/scom?kw=");
  // The file gives the search address alone. The company base is derived from it by dropping
  // everything after the host and port, and the link marker is that base without its scheme.
  EXPECT_EQ(line.site.companyPageBase, "http://file.example:81/");
  EXPECT_EQ(line.site.companyLinkMarker, "file.example:81/");
  EXPECT_EQ(line.fetch.retries, 1) << "the command line wins";

  const QString bad = dir.filePath(QStringLiteral("bad.ini"));
  {
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The unknown key stands on the third line, which the message has to name together with the
    // file.
    file.write("[site]\nsearch-url=http://file.example:81/scom?kw=\nspeed=9\n");
  }
  // Runs the built program as a process of its own, since the exit code and the text on standard
  // error are part of what is checked.
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(QORVEX_APP_PATH), {QStringLiteral("--config"), bad});
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 2);
  const QString err = QString::fromUtf8(program.readAllStandardError());
  EXPECT_TRUE(err.contains(U("配置文件 ") + bad + U(" 第3行：未知的键 speed")))
      << err.toStdString();
}

// The built program, run without any display: help and version come before Qt needs one.
TEST(CommandLineTest, HelpAndVersionNeedNoDisplay) {
  struct Case {
    QStringList args;
    std::vector<QString> shown;
  } cases[] = {
      {{"--help"},
       {U("用法：qorvex [选项]"), U("--search-url <URL>"), U("--company-base <URL>"),
        U("--link-marker <TEXT>"), U("--ca-file <FILE>"), U("--proxy <HOST:PORT>"),
        U("--retries <N>"), U("--max-rate <R>"), U("--journal <file>"), U("--resume"),
        U("--config <file>"), U("--version")}},
      {{"-h"}, {U("用法：qorvex [选项]")}},
      {{"--version"}, {U("qorvex 0.1.0\n")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With both variables removed no display can be reached, whatever the machine running the
    // tests offers.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A platform that needs a display: had the program opened it, it would abort.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QORVEX_APP_PATH), c.args);
    ASSERT_TRUE(program.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    for (const QString& text : c.shown)
      EXPECT_TRUE(out.contains(text)) << text.toStdString() << " in " << out.toStdString();
  }
  // The hidden demonstration options stay out of the help.
  const CommandLine help = ParseCommandLine({"qorvex", "--help"});
  EXPECT_EQ(help.action, CommandAction::ShowHelp);
  EXPECT_FALSE(help.helpText.contains(U("demo-search")));
  EXPECT_EQ(ParseCommandLine({"qorvex"}).action, CommandAction::Run);
}

}  // namespace
}  // namespace qorvex

int main(int argc, char** argv) {
  // The platform is chosen when the application object is created, so the variable has to be set
  // before that. A platform named by the caller is kept, which allows the tests to be watched on a
  // real screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Widgets need an application object, so it exists before the first test and outlives the last
  // one. It also takes Qt's own options out of the arguments before the test library reads the
  // rest.
  QApplication app(argc, argv);
  // As the program does: Qt's own texts in Chinese (the catalogue is part of the setup).
  if (!qorvex::LoadChineseQtTexts(app)) std::fputs("Qt's Chinese catalogue is missing\n", stderr);
  // Done once on the main thread, before a test starts workers that fetch.
  qorvex::FetchGlobalInit();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
