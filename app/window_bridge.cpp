/*
 * Carries requests from any thread to the widgets of a Qt window. Posted panel texts, timer
 * periods, button states and list changes wait in the mailbox; its wake-up queues a call that
 * starts gatherTimer_, and FlushPanels then drains them as one batch. On the GUI thread the panel,
 * timer and button setters draw at once. Box texts and ticks go the other way: the window notes
 * them and callers read them back from the mailbox, not from a widget.
 */
#include "app/window_bridge.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <mutex>

#include "app/qt_text.h"
#include "app/result_model.h"

namespace qorvex {
namespace {

bool OnGuiThread() {
  return QThread::currentThread() == qApp->thread();
}

}  // namespace

// The mailbox wakes the window from worker threads, which may still post (a journal's restore,
// a late item) while the window goes; the waker outlives the bridge and forgets it under its
// mutex, so a late wake-up posts nothing.
struct WindowBridge::Waker {
  std::mutex mutex;
  WindowBridge* bridge = nullptr;

  // The lock is held until the call is queued, so the bridge's destructor cannot finish in
  // between. Qt drops calls still queued for a destroyed receiver, so target is valid whenever the
  // lambda runs.
  void Wake() {
    std::lock_guard lock(mutex);
    if (bridge == nullptr) return;
    WindowBridge* target = bridge;
    QMetaObject::invokeMethod(
        target,
        [target]() {
          // A running timer is left alone; restarting it would push the drain back with each
          // wake-up.
          if (!target->gatherTimer_->isActive()) target->gatherTimer_->start();
        },
        Qt::QueuedConnection);
  }
};

WindowBridge::WindowBridge(Widgets widgets, const WindowMailbox::Opening& opening,
                           std::function<void()> listChanged, std::shared_ptr<Dialogs> dialogs,
                           UrlOpener opener, QObject* parent)
    : QObject(parent),
      widgets_(widgets),
      listChanged_(std::move(listChanged)),
      dialogs_(std::move(dialogs)),
      opener_(std::move(opener)),
      waker_(std::make_shared<Waker>()),
      gatherTimer_(new QTimer(this)) {
  waker_->bridge = this;
  // The callback holds its own share of the waker, not the bridge. waker_->bridge is set first, so
  // a post finds it as soon as the mailbox exists.
  mailbox_ = std::make_unique<WindowMailbox>(opening, [waker = waker_]() { waker->Wake(); });
  gatherTimer_->setSingleShot(true);
  gatherTimer_->setInterval(kMailboxGatherMs);
  connect(gatherTimer_, &QTimer::timeout, this, &WindowBridge::FlushPanels);
  if (!opener_) {
    opener_ = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
  }
}

WindowBridge::~WindowBridge() {
  // Waits for a Wake in progress; the lock is released at the end of this body, before the members
  // go.
  std::lock_guard lock(waker_->mutex);
  waker_->bridge = nullptr;
}

// Checked in every build: a widget touched from a worker corrupts the window silently.
void WindowBridge::AssertGuiThread() const {
  if (!OnGuiThread()) qFatal("a window control was touched outside the GUI thread");
}

void WindowBridge::SetPanelText(int panel, const Text& text) {
  if (OnGuiThread()) {
    if (mailbox_->ShowPanelNow(panel, text)) widgets_.panels[panel]->setText(ToQString(text));
    return;
  }
  mailbox_->PostPanelText(panel, text);
}

void WindowBridge::NoteTableChanged() {
  mailbox_->PostListChanged();
}

void WindowBridge::FlushPanels() {
  AssertGuiThread();
  // The setters also call this directly, so a pending timeout is cancelled: the drain below takes
  // what it was waiting for. A wake-up queued meanwhile runs later on this thread and can start
  // the timer again.
  gatherTimer_->stop();
  const WindowMailbox::Batch batch = mailbox_->Drain();
  for (const auto& [panel, text] : batch.panels)
    widgets_.panels[static_cast<size_t>(panel)]->setText(ToQString(text));
  if (batch.timerPeriod) ApplyTimerPeriod(*batch.timerPeriod);
  if (batch.startButtonsEnabled) ApplyStartButtons(*batch.startButtonsEnabled);
  if (batch.listChanged && listChanged_) listChanged_();
}

void WindowBridge::SetTimerPeriod(int milliseconds) {
  // Posting even on the GUI thread keeps one path for the period; the flush then also draws
  // whatever workers posted earlier.
  mailbox_->PostTimerPeriod(milliseconds);
  if (OnGuiThread()) FlushPanels();
}

int WindowBridge::TimerPeriod() const {
  // Read from the mailbox because the QTimer belongs to the GUI thread; the clock itself may lag
  // until the next drain.
  return mailbox_->TimerPeriod();
}

void WindowBridge::ApplyTimerPeriod(int period) {
  QTimer* clock = widgets_.clock;
  // Zero must stop the clock, since a QTimer with interval 0 fires on every pass of the event
  // loop. Asking for 1000 while it runs at 1000 changes nothing, as a restart would begin the
  // countdown anew; 500 restarts it.
  if (period <= 0) {
    clock->stop();
  } else if (!clock->isActive() || clock->interval() != period) {
    clock->start(period);
  }
}

void WindowBridge::SetStartButtonsEnabled(bool enabled) {
  mailbox_->PostStartButtonsEnabled(enabled);
  if (OnGuiThread()) FlushPanels();
}

void WindowBridge::ApplyStartButtons(bool enabled) {
  widgets_.startDetail->setEnabled(enabled);
  widgets_.startSearch->setEnabled(enabled);
}

Text WindowBridge::BoxText(EditBox box) const {
  return mailbox_->BoxText(box);
}

bool WindowBridge::IsTicked(CheckBox box) const {
  return mailbox_->IsTicked(box);
}

void WindowBridge::NoteBoxText(EditBox box, const QString& text) {
  AssertGuiThread();
  mailbox_->NoteBoxText(box, ToAnsi(text));
}

void WindowBridge::NoteTicked(CheckBox box, bool ticked) {
  AssertGuiThread();
  mailbox_->NoteTicked(box, ticked);
}

void WindowBridge::ShowMessage(Notice, const Text& text, const Text& title) {
  dialogs_->ShowMessage(ToQString(text), ToQString(title));
}

bool WindowBridge::AskYesNo(Question, const Text& text, const Text& title, Owner owner) {
  return dialogs_->AskYesNo(ToQString(text), ToQString(title), owner);
}

std::optional<SaveChoice> WindowBridge::AskSavePath(const Text& proposedName,
                                                    const std::string& folder) {
  const auto answer = dialogs_->AskSavePath(ToQString(proposedName), QString::fromUtf8(folder));
  if (!answer) return std::nullopt;
  return SaveChoice{answer->path.toUtf8().toStdString(), answer->format};
}

void WindowBridge::ShowWriteFailure(const SaveChoice&, const std::string& reason) {
  dialogs_->ShowWriteFailure(QString::fromUtf8(reason));
}

int WindowBridge::SelectedRow() const {
  AssertGuiThread();
  const QItemSelectionModel* selection = widgets_.list->selectionModel();
  // A view without a model has no selection model.
  if (selection == nullptr) return -1;
  const QModelIndexList rows = selection->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

RowId WindowBridge::SelectedRowId() const {
  AssertGuiThread();
  // With no row selected, IdAt is given -1.
  return widgets_.model == nullptr ? 0 : widgets_.model->IdAt(SelectedRow());
}

void WindowBridge::OpenUrl(const std::string& url) {
  AssertGuiThread();
  opener_(QString::fromUtf8(url));
}

}  // namespace qorvex
