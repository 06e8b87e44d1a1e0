/*
 * Builds the window from the form's tables (FormControls, FormPanels), starts the collection core
 * behind it and turns widget events into calls on the core's session and engine. The constructor's
 * order matters: controls, then the model over the core's table, then the bridge that is given
 * both, then the table's change callback, then core_.Start, and WireEvents last. Button clicks go
 * down to core_.session(); changed rows come back through the callback to the bridge, whose
 * function runs ResultModel::Sync. The list's selection survives a model reset because the window
 * remembers the row's id, not its position.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

#include "app/control_names.h"
#include "app/list_cells.h"
#include "app/qt_text.h"
#include "app/result_model.h"
#include "shell/window_form.h"

// Resources of a static library are registered by hand, outside any namespace.
static void RegisterWindowResources() {
  Q_INIT_RESOURCE(qorvex);
}

namespace qorvex {
namespace {

QString Name(const char* name) {
  return QString::fromUtf8(name);
}

// Routes one widget's events to a function; true swallows the event.
class EventHook : public QObject {
 public:
  using Handler = std::function<bool(QEvent*)>;
  // The watched widget is the hook's parent, so a hook made with a bare new is deleted with the
  // widget and needs no other owner.
  EventHook(QObject* watched, Handler handler) : QObject(watched), handler_(std::move(handler)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return handler_(event); }

 private:
  Handler handler_;
};

// Only the character is judged, not its place or the resulting number: "1-2" passes here.
// ThreadBoxCorrection and TimeoutFromBox deal with the text as a whole.
bool AllowedInNumberBox(QChar c) {
  return (c >= u'0' && c <= u'9') || c == u'-';
}

// Typed characters other than digits and "-" never reach a number box; control characters
// and shortcuts (Backspace, Ctrl+V, ...) pass, and pasted text is not filtered.
bool DropsTypedText(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = key->text();
    // Arrow keys have no text and Backspace gives code 8, below 32, so both pass; "5" passes as
    // allowed, while "a" (97) and a space (32) are dropped.
    return !text.isEmpty() && text.front().unicode() >= 32 && !AllowedInNumberBox(text.front());
  }
  if (event->type() == QEvent::InputMethod) {
    const auto* input = static_cast<QInputMethodEvent*>(event);
    // An input method commits several characters at once, and one bad character drops the whole
    // commit: "12a" leaves nothing, not "12". An empty commit, as during composition, passes.
    for (QChar c : input->commitString()) {
      if (!AllowedInNumberBox(c)) return true;
    }
  }
  return false;
}

// The top row's captions are one label whose words sit in the gaps left of the boxes that lie
// over it; spaces alone would place them by the font's space width.
class CaptionRow : public QLabel {
 public:
  // Each gap is a (left, right) pair in this label's own coordinates; BuildControls converts them
  // from window coordinates.
  CaptionRow(const QString& text, std::vector<std::pair<int, int>> gaps, QWidget* parent)
      : QLabel(text, parent), gaps_(std::move(gaps)) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QStringList words = text().split(u' ', Qt::SkipEmptyParts);
    // Word i goes into gap i, so the counts must agree; if the caption is changed without its
    // gaps, the label falls back to plain drawing rather than reading past the end of gaps_. Runs
    // of spaces yield no words.
    if (words.size() != static_cast<qsizetype>(gaps_.size())) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    for (qsizetype i = 0; i < words.size(); ++i) {
      const auto [left, right] = gaps_[static_cast<size_t>(i)];
      painter.drawText(QRect(left, 0, right - left, height()), Qt::AlignCenter, words[i]);
    }
  }

 private:
  std::vector<std::pair<int, int>> gaps_;
};

// How often the window looks whether a run that ended by itself has settled.
constexpr int kSettleCheckMs = 200;

}  // namespace

MainWindow::MainWindow(Options options) : QWidget(nullptr) {
  // Must come before the icons below are loaded: until the resources are registered, the
  // ":/qorvex/" paths lead nowhere.
  RegisterWindowResources();
  setObjectName(Name(names::kWindow));
  setWindowTitle(ToQString(FormCaption()));
  // With CustomizeWindowHint the title bar gets just the hints listed here, so there is no
  // maximize button, in keeping with the fixed size.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kFormClientWidth, kFormClientHeight);
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  QIcon icon;
  for (int size : {64, 32, 16}) {
    icon.addFile(QStringLiteral(":/qorvex/icon-%1.png").arg(size), QSize(size, size));
  }
  setWindowIcon(icon);

  BuildControls();

  model_ = new ResultModel(core_.table(), this);
  list_->setModel(model_);
  // Runs after setModel, because the header has no sections to resize until a model supplies the
  // columns.
  for (int c = 0; c < kColumnCount; ++c) {
    list_->horizontalHeader()->resizeSection(c, Columns()[static_cast<size_t>(c)].width);
  }

  WindowBridge::Widgets widgets;
  widgets.panels = panels_;
  widgets.clock = clock_;
  widgets.startSearch = startSearch_;
  widgets.startDetail = startDetail_;
  widgets.list = list_;
  widgets.model = model_;
  // Checked before the bridge is built, since the pointer is moved into it there.
  if (!options.dialogs) options.dialogs = std::make_shared<QtDialogs>(this);
  bridge_ = new WindowBridge(
      widgets, FormOpening(), [this]() { model_->Sync(); }, std::move(options.dialogs),
      std::move(options.openUrl), this);
  // Table changes come from workers and reach the list with the mailbox's next batch.
  core_.table().SetChangeCallback([bridge = bridge_]() { bridge->NoteTableChanged(); });

  // The core is given the bridge by reference, so the bridge, the model and the change callback
  // must all be in place by now.
  core_.Start(*bridge_, std::move(options.site), std::move(options.fetcher), options.fetchSettings);
  // The opening texts and ticks were set before these connections exist, so no handler runs for
  // them; the bridge got FormOpening() in its constructor instead.
  WireEvents();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

MainWindow::~MainWindow() {
  // Workers still call the session, the bridge and the table: stop them before any of them
  // goes. The model is a child, which would outlive the table, a member.
  core_.table().SetChangeCallback(nullptr);
  core_.Stop();
  delete model_;
  model_ = nullptr;
}

void MainWindow::BuildControls() {
  // In the form's order, which is the tab order: the caption row lies under the boxes, so it
  // comes first.
  for (const FormEntry& entry : FormControls()) {
    // Each case must set widget, as the lines after the switch use it without a check; a new
    // ControlKind needs its own case here.
    QWidget* widget = nullptr;
    switch (entry.kind) {
      case ControlKind::Label:
        if (entry.control == FormControl::CaptionRow) {
          std::vector<std::pair<int, int>> gaps = CaptionRowGaps();
          for (auto& [left, right] : gaps) {
            // Gaps arrive in window coordinates and the label paints in its own: with the label at
            // 10, a gap from 50 to 90 becomes 40 to 80.
            left -= entry.place.left;
            right -= entry.place.left;
          }
          widget = new CaptionRow(ToQString(entry.text), std::move(gaps), this);
        } else {
          widget = new QLabel(ToQString(entry.text), this);
        }
        break;
      case ControlKind::EditBox:
        widget = BuildEditBox(entry);
        break;
      case ControlKind::Button: {
        auto* button = new QPushButton(ToQString(entry.text), this);
        button->setAutoDefault(false);
        widget = button;
        break;
      }
      case ControlKind::List:
        widget = list_ = BuildList();
        break;
      case ControlKind::CheckBox: {
        auto* box = new QCheckBox(ToQString(entry.text), this);
        box->setChecked(entry.ticked);
        // The box's distance from FirstCheckBox is its index, so the first one lands in slot 0.
        // WireEvents casts the same index to CheckBox, so both enums must list the boxes in the
        // same order.
        checkBoxes_[static_cast<size_t>(entry.control) -
                    static_cast<size_t>(FormControl::FirstCheckBox)] = box;
        widget = box;
        break;
      }
      case ControlKind::StatusBar:
        widget = BuildStatusBar();
        break;
    }
    widget->setObjectName(Name(entry.name));
    widget->setGeometry(entry.place.left, entry.place.top, entry.place.width, entry.place.height);
    controls_[static_cast<size_t>(entry.control)] = widget;
  }
  // The first check box lies over the right part of 不可空:.
  Control<QLabel>(FormControl::RequiredCaption)->lower();

  // Control() casts without checking: the type named here must match the widget the loop built for
  // that entry, and the slots are null until the loop has run.
  keywordBox_ = Control<QLineEdit>(FormControl::KeywordBox);
  areaBox_ = Control<QLineEdit>(FormControl::AreaBox);
  filterBox_ = Control<QLineEdit>(FormControl::FilterBox);
  threadBox_ = Control<QLineEdit>(FormControl::ThreadBox);
  timeoutBox_ = Control<QLineEdit>(FormControl::TimeoutBox);
  startSearch_ = Control<QPushButton>(FormControl::StartSearchButton);
  startDetail_ = Control<QPushButton>(FormControl::StartDetailButton);
  stop_ = Control<QPushButton>(FormControl::StopButton);
  clearAll_ = Control<QPushButton>(FormControl::ClearAllButton);
  clearDetails_ = Control<QPushButton>(FormControl::ClearDetailsButton);
  export_ = Control<QPushButton>(FormControl::ExportButton);

  clock_ = new QTimer(this);
  clock_->setObjectName(Name(names::kClock));
}

QLineEdit* MainWindow::BuildEditBox(const FormEntry& entry) {
  auto* box = new QLineEdit(ToQString(entry.text), this);
  box->setFrame(true);
  box->setAlignment(Qt::AlignCenter);
  QPalette colors = box->palette();
  // Background and text colour are set together, so a dark desktop palette cannot leave light text
  // on the white box.
  colors.setColor(QPalette::Base, Qt::white);
  colors.setColor(QPalette::Text, Qt::black);
  box->setPalette(colors);
  // Zero means no limit of the form's own; QLineEdit's default then stays.
  if (entry.maxLength > 0) box->setMaxLength(entry.maxLength);
  if (entry.digitsOnly) new EventHook(box, DropsTypedText);
  return box;
}

QTableView* MainWindow::BuildList() {
  auto* list = new QTableView(this);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  // At most one row is ever selected, so copying from this list yields one row, and
  // KeepSelectionAcrossReset has a single id to carry over.
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setShowGrid(true);
  list->setSortingEnabled(false);
  list->setWordWrap(false);
  list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // All rows share one fixed height taken from the font, so the view need not read a row's
  // contents to lay it out.
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
  QHeaderView* header = list->horizontalHeader();
  header->setSectionsClickable(false);
  header->setSectionsMovable(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setMinimumSectionSize(0);  // the ID column is a full column of width 0
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette listColors = list->palette();
  listColors.setColor(QPalette::Base, Qt::white);
  listColors.setColor(QPalette::Text, Qt::black);
  list->setPalette(listColors);
  SetUpListCells(*list);
  return list;
}

QWidget* MainWindow::BuildStatusBar() {
  auto* statusBar = new QWidget(this);
  int left = 0;
  for (int i = 0; i < kPanelCount; ++i) {
    const FormPanel& entry = FormPanels()[static_cast<size_t>(i)];
    // A panel without a positive width takes what remains: if the panels before it end at 300, it
    // gets kFormClientWidth - 300. Such a panel has to be the last, as nothing is left after it.
    const int width = entry.width > 0 ? entry.width : kFormClientWidth - left;
    auto* panel = new QLabel(ToQString(entry.text), statusBar);
    panel->setObjectName(Name(names::kStatusPanelPrefix) + QString::number(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(left, 0, width, 20);
    panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panel->setTextFormat(Qt::PlainText);
    panels_[static_cast<size_t>(i)] = panel;
    left += width;
  }
  return statusBar;
}

void MainWindow::WireEvents() {
  const std::pair<QLineEdit*, EditBox> boxes[] = {{keywordBox_, EditBox::Keyword},
                                                  {areaBox_, EditBox::Area},
                                                  {filterBox_, EditBox::Filter},
                                                  {threadBox_, EditBox::Threads},
                                                  {timeoutBox_, EditBox::Timeout}};
  // These connections must precede the one to ApplyThreadRule, because slots run in connection
  // order. A bad thread text is noted first, then the rule writes the correction, and the nested
  // signal notes that, so the bridge ends with the corrected text. The other way round, the outer
  // signal would note the bad text last.
  for (const auto& [box, which] : boxes) {
    connect(box, &QLineEdit::textChanged, this,
            [this, which = which](const QString& text) { bridge_->NoteBoxText(which, text); });
  }
  // Writing the correction changes the text again, which runs the rule once more.
  connect(threadBox_, &QLineEdit::textChanged, this, &MainWindow::ApplyThreadRule);
  connect(timeoutBox_, &QLineEdit::textChanged, this, [this](const QString& text) {
    core_.engine().SetTimeoutSeconds(TimeoutFromBox(ToAnsi(text)));
  });
  for (size_t i = 0; i < kCheckBoxCount; ++i) {
    connect(checkBoxes_[i], &QCheckBox::stateChanged, this,
            [this, box = static_cast<CheckBox>(i)](int state) {
              // A partly checked state would count as not ticked.
              bridge_->NoteTicked(box, state == Qt::Checked);
            });
  }

  connect(startSearch_, &QPushButton::clicked, this,
          [this]() { core_.session().StartCompanySearch(); });
  connect(startDetail_, &QPushButton::clicked, this,
          [this]() { core_.session().StartDetailCollection(); });
  connect(stop_, &QPushButton::clicked, this, [this]() { core_.session().Stop(); });
  connect(clearAll_, &QPushButton::clicked, this, [this]() {
    core_.session().DeleteAllRows();
    // Syncs at once so the rows vanish with the click instead of with the mailbox's next batch; if
    // a worker has the table, Sync schedules a retry.
    model_->Sync();
  });
  connect(clearDetails_, &QPushButton::clicked, this, [this]() {
    core_.session().ClearDetails();
    model_->Sync();
  });
  connect(export_, &QPushButton::clicked, this, [this]() { core_.session().ExportCsv(); });

  // Anywhere in the list, rows or not; queued so that the list first selects the row under
  // the pointer.
  new EventHook(list_->viewport(), [this](QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
      QMetaObject::invokeMethod(
          this, [this]() { core_.engine().OpenCompanyPage(); }, Qt::QueuedConnection);
    }
    // Returning false lets the list handle the double click itself; the queued call runs after
    // that, from the event loop.
    return false;
  });
  // beginResetModel emits this before the model adopts the new rows, so IdAt still answers for the
  // old ones.
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
          [this]() { selectedBeforeReset_ = model_->IdAt(bridge_->SelectedRow()); });
  connect(model_, &QAbstractItemModel::modelReset, this, &MainWindow::KeepSelectionAcrossReset);

  connect(clock_, &QTimer::timeout, this, [this]() {
    // The elapsed time goes to the last status panel, on each tick of clock_.
    core_.session().SetPanelText(kPanelCount - 1, core_.engine().ElapsedText());
  });
  // Failed pages of a run that ended without a question are told once it has settled.
  settleCheck_ = new QTimer(this);
  connect(settleCheck_, &QTimer::timeout, this, [this]() { core_.session().CheckSettled(); });
  // Runs for the window's whole life, five times a second, whether or not a run is going.
  settleCheck_->start(kSettleCheckMs);

  // Esc closes the window like its close box, whichever control has the focus.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  // close() goes through closeEvent, so Esc also reaches RequestClose and the closed() signal.
  connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void MainWindow::ShowRestoredTable(const std::vector<SearchKey>& searches) {
  core_.session().ShowRestoredTable(searches);
}

void MainWindow::ApplyThreadRule() {
  // setText emits textChanged and so re-enters this method; the recursion ends when
  // ThreadBoxCorrection returns nothing, which requires that a correction is itself an acceptable
  // text.
  if (const auto correction = ThreadBoxCorrection(ToAnsi(threadBox_->text()))) {
    threadBox_->setText(ToQString(*correction));
  }
}

void MainWindow::KeepSelectionAcrossReset() {
  // Rows can move in a reset, so the id is looked up anew: a company at row 7 may now be at row 3.
  // If it is gone, or nothing was selected, RowOf gives -1 and the list stays unselected.
  const int row = model_->RowOf(selectedBeforeReset_);
  selectedBeforeReset_ = 0;
  if (row >= 0) list_->selectRow(row);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The engine is only asked to close; nothing here waits for its workers. main connects closed()
  // to quit through the queue, so this handler returns before the event loop ends.
  core_.engine().RequestClose();
  event->accept();
  emit closed();
}

}  // namespace qorvex
