// The program's one window as a native Win32 window: the search settings, the run buttons, the
// result list in virtual mode, the filter boxes and the status bar, wired to the collection core
// through the shared window session.
//
// Threads: the window, its controls and its methods belong to the thread that created it (the
// GUI thread). The FrontEnd methods may be called from any thread, as the interface says: what
// workers ask of the window is stored at once and posted to the GUI thread as a message, and
// the GUI thread never waits for a worker.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "collect/engine.h"
#include "results/result_table.h"
#include "shell/list_rows.h"
#include "shell/window_form.h"
#include "shell/window_mailbox.h"
#include "shell/window_program.h"
#include "shell/window_session.h"
#include "win32/dialogs.h"
#include "win32/handles.h"
#include "win32/result_list.h"

namespace qorvex::win32 {

/// Where the window puts its controls at a DPI (96 is the designed size): the client area, each
/// control's rectangle in client coordinates by id, the list's column widths, the status bar's
/// panel edges (the last -1: to the bar's end) and the height of the font (as LOGFONT has it).
struct WindowLayout {
  SIZE client{};
  std::vector<std::pair<int, RECT>> controls;
  std::array<int, kColumnCount> columnWidths{};
  std::array<int, kPanelCount> panelEdges{};
  int fontHeight = 0;
};
WindowLayout LayoutAt(UINT dpi);

class MainWindow final : public FrontEnd {
 public:
  struct Options {
    SiteConfig site;
    /// The questions and the save prompt; the system's own when empty.
    std::shared_ptr<Dialogs> dialogs;
    /// Opens a company page (UTF-8); by `launch` with the verb "open" when empty.
    std::function<void(const std::string& url)> openUrl;
    /// Hands a link to the system, as Explorer does with a verb (ShellExecuteW when empty).
    std::function<void(HWND owner, const std::wstring& verb, const std::wstring& target)> launch;
    /// Fetches pages; the timed fetch when empty.
    Fetcher fetcher;
    /// How the timed fetch is done when fetcher is empty: proxy, CA file, retries, rate.
    FetchSettings fetchSettings;
    /// Called when the window has been destroyed (the program then ends).
    std::function<void()> closed;
  };

  static constexpr int kClientWidth = kFormClientWidth;
  static constexpr int kClientHeight = kFormClientHeight;

  /// Creates the window, hidden; Show shows it centred on the screen.
  explicit MainWindow(Options options);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND hwnd() const { return window_.get(); }
  void Show(int showCommand);
  /// Keys the window takes before the control with the focus: Esc closes the window, Tab moves
  /// between controls. True when the message was taken; the message loop skips it then.
  bool PreTranslateMessage(MSG& message);

  Engine& engine() { return core_.engine(); }
  ResultTable& table() { return core_.table(); }
  WindowSession& session() { return core_.session(); }

  /// The table was brought back from a journal that records these searches.
  void ShowRestoredTable(const std::vector<SearchKey>& searches);
  /// The runs and company pages go to this site from now on (at rest only; see WindowCore).
  bool UseSite(const SiteConfig& site) { return core_.UseSite(site); }
  /// Shows text (UTF-8) in a message box on the window's thread; from any thread, never waits.
  void TellLater(const std::string& text);
  /// The list's rows as it shows them now (GUI thread).
  int ListRowCount() const { return list_.RowCount(); }
  /// The list's text of one cell, as the list asks for it (GUI thread).
  std::wstring CellText(int row, int column) { return list_.CellText(row, column); }

  // FrontEnd.
  void SetPanelText(int panel, const Text& text) override;
  void SetTimerPeriod(int milliseconds) override;
  int TimerPeriod() const override;
  void SetStartButtonsEnabled(bool enabled) override;
  Text BoxText(EditBox box) const override;
  bool IsTicked(CheckBox box) const override;
  void ShowMessage(Notice notice, const Text& text, const Text& title) override;
  bool AskYesNo(qorvex::Question question, const Text& text, const Text& title,
                Owner owner) override;
  std::optional<SaveChoice> AskSavePath(const Text& proposedName,
                                        const std::string& folder) override;
  void ShowWriteFailure(const SaveChoice& choice, const std::string& reason) override;
  RowId SelectedRowId() const override;
  void OpenUrl(const std::string& url) override;

 private:
  struct Question;

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK NumberBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR data);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  bool OnGuiThread() const;
  int Scale(int pixels) const;
  void CreateControls();
  void ApplyFont();
  void Layout();
  void OnCommand(int id, int code);
  LRESULT OnNotify(NMHDR* header);
  void OnBoxChanged(int id);
  void DrawCaptionRow(const DRAWITEMSTRUCT& item);

  void DrainMailbox();
  void ShowPanelText(int panel, const std::wstring& text);
  void ApplyTimerPeriod(int period);
  void ApplyStartButtons(bool enabled);

  Options options_;
  DWORD guiThread_ = 0;
  WindowHandle window_;
  GdiHandle<HFONT> font_;
  UINT dpi_ = 96;
  int clockPeriod_ = 0;  // what the clock runs with now (GUI thread)

  WindowCore core_;  // the table, the session and the engine

  // What workers ask of the window, drawn by the GUI thread in batches. The window it wakes is
  // read by workers, so it is kept apart from window_, which the GUI thread alone uses.
  std::atomic<HWND> mailTarget_{nullptr};
  std::unique_ptr<WindowMailbox> mailbox_;

  // The result list; after the table, which it reads.
  ResultList list_;
};

}  // namespace qorvex::win32
