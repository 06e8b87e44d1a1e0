// The program's one window: the search settings, the run buttons, the result list, the filter
// boxes and the status bar, wired to the collection core.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "app/dialogs.h"
#include "app/window_bridge.h"
#include "collect/engine.h"
#include "results/journal.h"
#include "results/result_table.h"
#include "shell/window_form.h"
#include "shell/window_program.h"
#include "shell/window_session.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace qorvex {

class ResultModel;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    SiteConfig site;
    /// The questions and the save prompt; the real dialogs when empty.
    std::shared_ptr<Dialogs> dialogs;
    /// Opens a company page; the desktop's browser when empty.
    UrlOpener openUrl;
    /// Fetches pages; the timed fetch when empty.
    Fetcher fetcher;
    /// How the timed fetch is done when fetcher is empty: proxy, CA file, retries, rate.
    FetchSettings fetchSettings;
  };

  static constexpr int kClientWidth = kFormClientWidth;
  static constexpr int kClientHeight = kFormClientHeight;

  explicit MainWindow(Options options = {});
  ~MainWindow() override;

  Engine& engine() { return core_.engine(); }
  ResultTable& table() { return core_.table(); }
  ResultModel& model() { return *model_; }
  WindowBridge& bridge() { return *bridge_; }

  WindowSession& session() { return core_.session(); }

  /// The table was brought back from a journal that records these searches: the status bar
  /// and the export's proposed name describe it.
  void ShowRestoredTable(const std::vector<SearchKey>& searches);
  /// The runs and company pages go to this site from now on (at rest only; see WindowCore).
  bool UseSite(const SiteConfig& site) { return core_.UseSite(site); }

 signals:
  /// The user closed the window; the process is to end now.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  QLineEdit* BuildEditBox(const FormEntry& entry);
  QTableView* BuildList();
  QWidget* BuildStatusBar();
  template <typename Widget>
  Widget* Control(FormControl control) const {
    return static_cast<Widget*>(controls_[static_cast<size_t>(control)]);
  }
  void WireEvents();
  void ApplyThreadRule();
  void KeepSelectionAcrossReset();

  WindowCore core_;                                     // the table, the session and the engine
  std::array<QWidget*, kFormControlCount> controls_{};  // by FormControl
  QLineEdit* keywordBox_ = nullptr;
  QLineEdit* areaBox_ = nullptr;
  QLineEdit* filterBox_ = nullptr;
  QLineEdit* threadBox_ = nullptr;
  QLineEdit* timeoutBox_ = nullptr;
  QPushButton* startSearch_ = nullptr;
  QPushButton* startDetail_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* clearAll_ = nullptr;
  QPushButton* clearDetails_ = nullptr;
  QPushButton* export_ = nullptr;
  QTableView* list_ = nullptr;
  std::array<QCheckBox*, kCheckBoxCount> checkBoxes_{};
  std::array<QLabel*, kPanelCount> panels_{};
  QTimer* clock_ = nullptr;
  ResultModel* model_ = nullptr;
  WindowBridge* bridge_ = nullptr;
  QTimer* settleCheck_ = nullptr;
  RowId selectedBeforeReset_ = 0;
};

}  // namespace qorvex
