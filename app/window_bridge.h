// The window's side of the collection core: everything the runs ask of the window, from any
// thread, handed safely to the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>

#include "app/dialogs.h"
#include "collect/front_end.h"
#include "shell/window_mailbox.h"

class QAbstractButton;
class QLabel;
class QTableView;
class QTimer;

namespace qorvex {

class ResultModel;

/// Opens an address (UTF-8) in the browser.
using UrlOpener = std::function<void(const QString& url)>;

/// Lives on the GUI thread. What workers ask goes into the window's mailbox (cheap, never waiting
/// for the GUI); one queued call per batch starts a short timer, whose drain draws what changed.
class WindowBridge : public QObject, public FrontEnd {
  Q_OBJECT

 public:
  struct Widgets {
    std::array<QLabel*, kPanelCount> panels{};  // showing the opening's panels
    QTimer* clock = nullptr;
    QAbstractButton* startSearch = nullptr;
    QAbstractButton* startDetail = nullptr;
    QTableView* list = nullptr;
    const ResultModel* model = nullptr;  // what the list shows
  };

  /// opening: what the widgets show now; listChanged catches the list up with the table.
  WindowBridge(Widgets widgets, const WindowMailbox::Opening& opening,
               std::function<void()> listChanged, std::shared_ptr<Dialogs> dialogs,
               UrlOpener opener, QObject* parent = nullptr);
  ~WindowBridge() override;

  // FrontEnd.
  void SetPanelText(int panel, const Text& text) override;
  void SetTimerPeriod(int milliseconds) override;
  int TimerPeriod() const override;
  void SetStartButtonsEnabled(bool enabled) override;
  Text BoxText(EditBox box) const override;
  bool IsTicked(CheckBox box) const override;
  void ShowMessage(Notice notice, const Text& text, const Text& title) override;
  bool AskYesNo(Question question, const Text& text, const Text& title, Owner owner) override;
  std::optional<SaveChoice> AskSavePath(const Text& proposedName,
                                        const std::string& folder) override;
  void ShowWriteFailure(const SaveChoice& choice, const std::string& reason) override;
  RowId SelectedRowId() const override;
  void OpenUrl(const std::string& url) override;

  /// The window tells the bridge about its boxes (GUI thread, on every change).
  void NoteBoxText(EditBox box, const QString& text);
  void NoteTicked(CheckBox box, bool ticked);

  /// The table changed (from any thread): the list catches up with the next batch.
  void NoteTableChanged();
  /// Draws everything posted so far now (GUI thread).
  void FlushPanels();

  /// The list's selected row, as the list shows it now, or -1 (GUI thread).
  int SelectedRow() const;

 private:
  struct Waker;

  void AssertGuiThread() const;
  void ApplyTimerPeriod(int period);
  void ApplyStartButtons(bool enabled);

  Widgets widgets_;
  std::function<void()> listChanged_;
  std::shared_ptr<Dialogs> dialogs_;
  UrlOpener opener_;
  std::shared_ptr<Waker> waker_;
  std::unique_ptr<WindowMailbox> mailbox_;
  QTimer* gatherTimer_;
};

}  // namespace qorvex
