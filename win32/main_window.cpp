#include "win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <future>
#include <utility>

#include "shell/window_form.h"
#include "text/codepage.h"
#include "text/wide_win32.h"
#include "win32/controls.h"

namespace qorvex::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"QorvexMainWindow";

// Messages that other threads post to the window.
constexpr UINT kMailPosted = WM_APP + 1;  // the mailbox has a new batch
constexpr UINT kQuestionPosted = WM_APP + 5;
constexpr UINT kNoticePosted = WM_APP + 6;

// The window's timers.
constexpr UINT_PTR kClockTimer = 1;   // 时钟1
constexpr UINT_PTR kGatherTimer = 2;  // gathers a batch of the mailbox before it is drawn
constexpr UINT_PTR kSettleTimer = 4;  // looks whether a run that ended by itself has settled
// How often the window looks whether a run has settled.
constexpr UINT kSettleCheckMs = 200;

// Designed pixels (at 96 DPI) on a monitor of this DPI.
int ScaledToDpi(int pixels, UINT dpi) {
  return MulDiv(pixels, static_cast<int>(dpi), 96);
}

// The window's id of a control of the form: the form's order from kCaptionRow on.
int IdOf(FormControl control) {
  return kCaptionRow + static_cast<int>(control);
}
static_assert(kStatusBar == kCaptionRow + static_cast<int>(FormControl::StatusBar));
static_assert(kFirstCheckBox == kCaptionRow + static_cast<int>(FormControl::FirstCheckBox));
static_assert(kList == kCaptionRow + static_cast<int>(FormControl::List));

bool AllowedInNumberBox(wchar_t c) {
  return (c >= L'0' && c <= L'9') || c == L'-';
}

std::wstring WindowText(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The monitor's DPI where the system can tell it per window (Windows 10 1607 and later), the
// system's otherwise.
UINT DpiOf(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi != nullptr && hwnd != nullptr) {
    if (const UINT dpi = getDpi(hwnd); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

void RegisterWindowClass(WNDPROC proc) {
  static const bool registered = [proc]() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    // The program's icon (resource 1), where the program carries one; tests have none.
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(1));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(windowClass.hInstance, MAKEINTRESOURCEW(1),
                                                        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

}  // namespace

// A Yes/No question that a worker hands to the GUI thread, and the answer it waits for.
struct MainWindow::Question {
  std::string text;
  std::string title;
  std::promise<bool> answer;
};

MainWindow::MainWindow(Options options)
    : options_(std::move(options)),
      list_(core_.table(), [this]() { core_.engine().OpenCompanyPage(); }) {
  guiThread_ = GetCurrentThreadId();
  if (!options_.dialogs) options_.dialogs = std::make_shared<SystemDialogs>();
  if (!options_.launch) {
    options_.launch = [](HWND owner, const std::wstring& verb, const std::wstring& target) {
      ShellExecuteW(owner, verb.c_str(), target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
  }
  if (!options_.openUrl) {
    // The user's default browser opens the page.
    options_.openUrl = [this](const std::string& url) {
      options_.launch(hwnd(), L"open", Wide(url));
    };
  }
  mailbox_ = std::make_unique<WindowMailbox>(FormOpening(), [this]() {
    if (const HWND target = mailTarget_.load()) PostMessageW(target, kMailPosted, 0, 0);
  });

  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES |
                                                      ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterWindowClass(&MainWindow::WindowProc);

  // The session and the engine exist before the window, whose handlers use them.
  core_.Start(*this, options_.site, options_.fetcher, options_.fetchSettings);

  dpi_ = DpiOf(nullptr);
  const SIZE client = LayoutAt(dpi_).client;
  RECT frame = {0, 0, client.cx, client.cy};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, WS_EX_CONTROLPARENT);
  const std::wstring caption = WideFromAnsi(FormCaption());
  CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, caption.c_str(), kWindowStyle, CW_USEDEFAULT,
                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                  nullptr, GetModuleHandleW(nullptr), this);
  if (!window_) return;

  // The monitor the window landed on may have another DPI than the system's.
  if (const UINT dpi = DpiOf(hwnd()); dpi != dpi_) {
    dpi_ = dpi;
    ApplyFont();
    Layout();
  }
  SetTimer(hwnd(), kSettleTimer, kSettleCheckMs, nullptr);

  // Table changes come from workers and reach the list with the mailbox's next batch.
  core_.table().SetChangeCallback([mailbox = mailbox_.get()]() { mailbox->PostListChanged(); });
}

MainWindow::~MainWindow() {
  core_.table().SetChangeCallback(nullptr);
  // Workers still call the session and this window: stop them before either goes.
  core_.Stop();
  window_.Reset();
}

bool MainWindow::OnGuiThread() const {
  return GetCurrentThreadId() == guiThread_;
}

int MainWindow::Scale(int pixels) const {
  return ScaledToDpi(pixels, dpi_);
}

void MainWindow::Show(int showCommand) {
  // Centred on the work area of the screen the window opens on.
  RECT frame;
  GetWindowRect(hwnd(), &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(hwnd(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(hwnd(), nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd(), showCommand);
  UpdateWindow(hwnd());
}

bool MainWindow::PreTranslateMessage(MSG& message) {
  if (!window_) return false;
  const bool ours = message.hwnd == hwnd() || IsChild(hwnd(), message.hwnd);
  if (!ours) return false;
  // Esc asks to close the window like its close box, whichever control has the focus.
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
    PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    return true;
  }
  return IsDialogMessageW(hwnd(), &message) != FALSE;
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MainWindow* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = WindowHandle(hwnd);
    self->mailTarget_.store(hwnd);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->mailTarget_.store(nullptr);
    self->window_.Release();
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateControls();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<NMHDR*>(lParam));
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID == kCaptionRow) {
        DrawCaptionRow(*item);
        return TRUE;
      }
      break;
    }
    case WM_CTLCOLOREDIT: {
      // Black text on white.
      const auto dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, RGB(255, 255, 255));
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    case WM_TIMER:
      switch (wParam) {
        case kClockTimer:
          core_.session().SetPanelText(kPanelCount - 1, core_.engine().ElapsedText());
          return 0;
        case kGatherTimer:
          KillTimer(hwnd(), kGatherTimer);
          DrainMailbox();
          return 0;
        case kSettleTimer:
          // Failed pages of a run that ended without a question are told once it has settled.
          core_.session().CheckSettled();
          return 0;
      }
      break;
    case kMailPosted:
      SetTimer(hwnd(), kGatherTimer, kMailboxGatherMs, nullptr);
      return 0;
    case kQuestionPosted: {
      std::unique_ptr<Question> question(reinterpret_cast<Question*>(lParam));
      question->answer.set_value(
          options_.dialogs->AskYesNo(question->text, question->title, hwnd()));
      return 0;
    }
    case kNoticePosted: {
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
      options_.dialogs->ShowMessage(*text, "Qorvex");
      return 0;
    }
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      ApplyFont();
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd(), nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_CLOSE:
      // Closing is always allowed: the runs' workers stop after their item, and the process
      // ends when the window is gone.
      core_.engine().RequestClose();
      DestroyWindow(hwnd());
      return 0;
    case WM_DESTROY:
      if (options_.closed) options_.closed();
      return 0;
  }
  return DefWindowProcW(hwnd(), message, wParam, lParam);
}

void MainWindow::CreateControls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  auto make = [&](DWORD exStyle, const wchar_t* className, const wchar_t* text, DWORD style,
                  int id) {
    return CreateWindowExW(exStyle, className, text,
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, hwnd(),
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  auto form = [&](ControlKind kind, auto&& build) {
    for (const FormEntry& entry : FormControls()) {
      if (entry.kind == kind) build(entry);
    }
  };
  // The caption row lies under the boxes (it goes to the bottom once all are made); its words
  // are drawn into the gaps left of the boxes, as spaces alone would place them by the font's
  // space width.
  const FormEntry& captionRow = FormControlOf(FormControl::CaptionRow);
  make(0, L"STATIC", WideFromAnsi(captionRow.text).c_str(), SS_OWNERDRAW, kCaptionRow);
  form(ControlKind::EditBox, [&](const FormEntry& entry) {
    const HWND box = make(WS_EX_CLIENTEDGE, L"EDIT", WideFromAnsi(entry.text).c_str(),
                          WS_TABSTOP | ES_CENTER | ES_AUTOHSCROLL, IdOf(entry.control));
    if (entry.digitsOnly) SetWindowSubclass(box, &MainWindow::NumberBoxProc, 1, 0);
    // Typed or pasted.
    if (entry.maxLength > 0)
      SendMessageW(box, EM_LIMITTEXT, static_cast<WPARAM>(entry.maxLength), 0);
  });
  form(ControlKind::Button, [&](const FormEntry& entry) {
    make(0, L"BUTTON", WideFromAnsi(entry.text).c_str(), WS_TABSTOP | BS_PUSHBUTTON,
         IdOf(entry.control));
  });

  list_.Create(hwnd(), kList);

  make(0, L"STATIC", WideFromAnsi(FormControlOf(FormControl::RequiredCaption).text).c_str(),
       SS_LEFT, kRequiredCaption);
  // Made in tab order: a dialog's Tab key walks the children in the order they were made.
  form(ControlKind::CheckBox, [&](const FormEntry& entry) {
    const HWND box = make(0, L"BUTTON", WideFromAnsi(entry.text).c_str(),
                          WS_TABSTOP | BS_AUTOCHECKBOX, IdOf(entry.control));
    SendMessageW(box, BM_SETCHECK, entry.ticked ? BST_CHECKED : BST_UNCHECKED, 0);
  });
  // The captions lie under everything: the first check box covers 不可空:'s right part.
  SetWindowPos(GetDlgItem(hwnd(), kRequiredCaption), HWND_BOTTOM, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(GetDlgItem(hwnd(), kCaptionRow), HWND_BOTTOM, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  // Placed by the window, not along the foot by itself, and without a size grip.
  const HWND status =
      make(0, STATUSCLASSNAMEW, L"", CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER, kStatusBar);
  (void)status;

  ApplyFont();
  Layout();
  for (int i = 0; i < kPanelCount; ++i)
    ShowPanelText(i, WideFromAnsi(FormPanels()[static_cast<size_t>(i)].text));
}

void MainWindow::ApplyFont() {
  // The system's message font at 9 points for this DPI, asked for with the Chinese character
  // set so that the font mapper picks a face that has the CJK glyphs.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTW face{};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    face = metrics.lfMessageFont;
  } else {
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(face), &face);
  }
  face.lfHeight = LayoutAt(dpi_).fontHeight;
  face.lfWidth = 0;
  face.lfCharSet = GB2312_CHARSET;
  font_.Reset(CreateFontIndirectW(&face));
  for (HWND child = GetWindow(hwnd(), GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
  }
  list_.SetFont(font_.get(), dpi_);
}

WindowLayout LayoutAt(UINT dpi) {
  auto scale = [dpi](int pixels) { return ScaledToDpi(pixels, dpi); };
  WindowLayout layout;
  layout.client = {scale(kFormClientWidth), scale(kFormClientHeight)};
  for (const FormEntry& entry : FormControls()) {
    const FormPlace& p = entry.place;
    const int left = scale(p.left);
    const int top = scale(p.top);
    layout.controls.emplace_back(IdOf(entry.control),
                                 RECT{left, top, left + scale(p.width), top + scale(p.height)});
  }
  for (size_t c = 0; c < kColumnCount; ++c)
    layout.columnWidths[c] = scale(Columns()[c].width);
  int right = 0;
  for (size_t i = 0; i + 1 < kPanelCount; ++i) {
    right += FormPanels()[i].width;
    layout.panelEdges[i] = scale(right);
  }
  layout.panelEdges[kPanelCount - 1] = -1;
  layout.fontHeight = -MulDiv(9, static_cast<int>(dpi), 72);
  return layout;
}

void MainWindow::Layout() {
  WindowLayout layout = LayoutAt(dpi_);
  for (const auto& [id, rect] : layout.controls) {
    SetWindowPos(GetDlgItem(hwnd(), id), nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Each check box reaches over the left end of the next one (QQ's into 地址's), and a window
  // made earlier lies above its later siblings: each box gives up the part the next one covers,
  // so the next one is seen and clicked there whole.
  for (int i = 0; i + 1 < kCheckBoxCount; ++i) {
    const int id = IdOf(FormControlOfCheckBox(static_cast<CheckBox>(i)));
    const int nextId = IdOf(FormControlOfCheckBox(static_cast<CheckBox>(i + 1)));
    RECT box{};
    RECT next{};
    for (const auto& [controlId, rect] : layout.controls) {
      if (controlId == id) box = rect;
      if (controlId == nextId) next = rect;
    }
    RECT shared{};
    HRGN region = nullptr;  // none: the whole box
    if (IntersectRect(&shared, &box, &next)) {
      region = CreateRectRgn(0, 0, box.right - box.left, box.bottom - box.top);
      const HRGN covered = CreateRectRgn(shared.left - box.left, shared.top - box.top,
                                         shared.right - box.left, shared.bottom - box.top);
      CombineRgn(region, region, covered, RGN_DIFF);
      DeleteObject(covered);
    }
    // The window owns the region from here on, and frees the one it had.
    SetWindowRgn(GetDlgItem(hwnd(), id), region, TRUE);
  }
  list_.SetColumnWidths(layout.columnWidths);
  SendDlgItemMessageW(hwnd(), kStatusBar, SB_SETPARTS, kPanelCount,
                      reinterpret_cast<LPARAM>(layout.panelEdges.data()));
}

void MainWindow::DrawCaptionRow(const DRAWITEMSTRUCT& item) {
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
  const std::wstring text = WindowText(item.hwndItem);
  std::vector<std::wstring> words;
  for (size_t at = 0; at < text.size();) {
    const size_t start = text.find_first_not_of(L' ', at);
    if (start == std::wstring::npos) break;
    const size_t end = std::min(text.find(L' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  // The word before each box goes into the gap between the box before and that box.
  const std::vector<std::pair<int, int>> gaps = CaptionRowGaps();
  const int rowLeft = FormControlOf(FormControl::CaptionRow).place.left;
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(COLOR_WINDOWTEXT));
  const HGDIOBJ old = SelectObject(item.hDC, font_.get());
  const bool placed = words.size() == gaps.size();
  for (size_t i = 0; i < words.size(); ++i) {
    RECT cell = item.rcItem;
    if (placed) {
      cell.left = Scale(gaps[i].first - rowLeft);
      cell.right = Scale(gaps[i].second - rowLeft);
    }
    DrawTextW(item.hDC, placed ? words[i].c_str() : text.c_str(), -1, &cell,
              (placed ? DT_CENTER : DT_LEFT) | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (!placed) break;
  }
  SelectObject(item.hDC, old);
}

LRESULT CALLBACK MainWindow::NumberBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                           UINT_PTR, DWORD_PTR) {
  // Typed characters other than digits and "-" never reach a number box; control characters
  // (Backspace, Ctrl+V, ...) pass, and pasted text is not filtered.
  if (message == WM_CHAR && wParam >= 32 && !AllowedInNumberBox(static_cast<wchar_t>(wParam))) {
    return 0;
  }
  return DefSubclassProc(box, message, wParam, lParam);
}

void MainWindow::OnCommand(int id, int code) {
  if (code == EN_CHANGE) {
    OnBoxChanged(id);
    return;
  }
  if (code != BN_CLICKED) return;
  if (id >= kFirstCheckBox && id < kFirstCheckBox + kCheckBoxCount) {
    const bool ticked = IsDlgButtonChecked(hwnd(), id) == BST_CHECKED;
    mailbox_->NoteTicked(static_cast<CheckBox>(id - kFirstCheckBox), ticked);
    return;
  }
  switch (id) {
    case kStartSearchButton:
      core_.session().StartCompanySearch();
      break;
    case kStartDetailButton:
      core_.session().StartDetailCollection();
      break;
    case kStopButton:
      core_.session().Stop();
      break;
    case kClearAllButton:
      core_.session().DeleteAllRows();
      list_.CatchUp();
      break;
    case kClearDetailsButton:
      core_.session().ClearDetails();
      list_.CatchUp();
      break;
    case kExportButton:
      core_.session().ExportCsv();
      break;
  }
}

void MainWindow::OnBoxChanged(int id) {
  const int first = IdOf(FormControlOfBox(EditBox::Keyword));
  if (id < first || id >= first + kEditBoxCount) return;
  const auto which = static_cast<EditBox>(id - first);
  const HWND box = GetDlgItem(hwnd(), id);
  const Text text = AnsiFromWide(WindowText(box));
  mailbox_->NoteBoxText(which, text);
  if (which == EditBox::Threads) {
    // Writing the correction changes the text again, which runs the rule once more.
    if (const auto correction = ThreadBoxCorrection(text)) {
      SetWindowTextW(box, WideFromAnsi(*correction).c_str());
    }
  } else if (which == EditBox::Timeout) {
    core_.engine().SetTimeoutSeconds(TimeoutFromBox(text));
  }
}

LRESULT MainWindow::OnNotify(NMHDR* header) {
  LRESULT result = 0;
  list_.OnNotify(header, &result);
  return result;
}

void MainWindow::ShowRestoredTable(const std::vector<SearchKey>& searches) {
  core_.session().ShowRestoredTable(searches);
  list_.CatchUp();
}

// FrontEnd: from any thread, never waiting for the GUI thread.

void MainWindow::SetPanelText(int panel, const Text& text) {
  if (OnGuiThread()) {
    if (mailbox_->ShowPanelNow(panel, text)) ShowPanelText(panel, WideFromAnsi(text));
    return;
  }
  mailbox_->PostPanelText(panel, text);
}

void MainWindow::DrainMailbox() {
  const WindowMailbox::Batch batch = mailbox_->Drain();
  for (const auto& [panel, text] : batch.panels)
    ShowPanelText(panel, WideFromAnsi(text));
  if (batch.timerPeriod) ApplyTimerPeriod(*batch.timerPeriod);
  if (batch.startButtonsEnabled) ApplyStartButtons(*batch.startButtonsEnabled);
  if (batch.listChanged) list_.CatchUp();
}

void MainWindow::ShowPanelText(int panel, const std::wstring& text) {
  // Drawn as it is set. (Holding the bar's drawing and painting the changed panels later was
  // tried: under Wine each of those paints cost several times the direct drawing.)
  SendDlgItemMessageW(hwnd(), kStatusBar, SB_SETTEXTW, static_cast<WPARAM>(panel),
                      reinterpret_cast<LPARAM>(text.c_str()));
}

void MainWindow::SetTimerPeriod(int milliseconds) {
  mailbox_->PostTimerPeriod(milliseconds);
  if (OnGuiThread()) DrainMailbox();
}

int MainWindow::TimerPeriod() const {
  return mailbox_->TimerPeriod();
}

void MainWindow::ApplyTimerPeriod(int period) {
  if (period == clockPeriod_) return;
  clockPeriod_ = period;
  if (period <= 0) {
    KillTimer(hwnd(), kClockTimer);
  } else {
    SetTimer(hwnd(), kClockTimer, static_cast<UINT>(period), nullptr);
  }
}

void MainWindow::SetStartButtonsEnabled(bool enabled) {
  mailbox_->PostStartButtonsEnabled(enabled);
  if (OnGuiThread()) DrainMailbox();
}

void MainWindow::ApplyStartButtons(bool enabled) {
  EnableWindow(GetDlgItem(hwnd(), kStartDetailButton), enabled ? TRUE : FALSE);
  EnableWindow(GetDlgItem(hwnd(), kStartSearchButton), enabled ? TRUE : FALSE);
}

Text MainWindow::BoxText(EditBox box) const {
  return mailbox_->BoxText(box);
}

bool MainWindow::IsTicked(CheckBox box) const {
  return mailbox_->IsTicked(box);
}

void MainWindow::ShowMessage(Notice, const Text& text, const Text& title) {
  options_.dialogs->ShowMessage(AnsiToUtf8(text), AnsiToUtf8(title));
}

void MainWindow::TellLater(const std::string& text) {
  auto posted = std::make_unique<std::string>(text);
  if (PostMessageW(hwnd(), kNoticePosted, 0, reinterpret_cast<LPARAM>(posted.get()))) {
    posted.release();  // the window's handler owns it now
  }
}

bool MainWindow::AskYesNo(qorvex::Question, const Text& text, const Text& title, Owner owner) {
  if (owner == Owner::None) {
    return options_.dialogs->AskYesNo(AnsiToUtf8(text), AnsiToUtf8(title), nullptr);
  }
  if (OnGuiThread()) {
    return options_.dialogs->AskYesNo(AnsiToUtf8(text), AnsiToUtf8(title), hwnd());
  }
  // Modal to the window, so asked on its thread; only this worker waits for the answer.
  auto question = std::make_unique<Question>();
  question->text = AnsiToUtf8(text);
  question->title = AnsiToUtf8(title);
  std::future<bool> answer = question->answer.get_future();
  if (!PostMessageW(hwnd(), kQuestionPosted, 0, reinterpret_cast<LPARAM>(question.get()))) {
    return false;
  }
  question.release();  // the window's handler owns it now
  return answer.get();
}

std::optional<SaveChoice> MainWindow::AskSavePath(const Text& proposedName,
                                                  const std::string& folder) {
  // The export button's dialog belongs to the window; one a worker opens has no owner and
  // leaves the window usable.
  return options_.dialogs->AskSavePath(AnsiToUtf8(proposedName), folder,
                                       OnGuiThread() ? hwnd() : nullptr);
}

void MainWindow::ShowWriteFailure(const SaveChoice&, const std::string& reason) {
  options_.dialogs->ShowWriteFailure(reason, OnGuiThread() ? hwnd() : nullptr);
}

RowId MainWindow::SelectedRowId() const {
  return list_.SelectedRowId();
}

void MainWindow::OpenUrl(const std::string& url) {
  options_.openUrl(url);
}

}  // namespace qorvex::win32
