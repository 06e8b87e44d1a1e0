// How the Win32 window holds up while a big run pours in, measured as bench_app measures the Qt
// window: the largest gap between the ticks of a 5 ms probe timer on the GUI thread (the longest
// the window could not run its message loop), and the time from the last contact page's reply to
// the export question. A company search of 2,000 companies chained into detail collection, 50
// threads, against the sample site on 127.0.0.1; the worst of three runs.
//
// By default the site runs inside this process. With --search-url URL the window harvests a site
// already listening instead (http://127.0.0.1:N/scom?kw= of qorvex-sample-site --companies 2000,
// run natively beside Wine), as a real site runs outside the window's process: under Wine the
// in-process site's own sockets load the same Wine server the GUI thread waits on.
//
// Beside it, where the GUI thread's time goes: the longest single message and what it was, the
// thread's CPU time within it (far less than its wall time means the thread was waiting, not
// working), the list's paints and the cells they asked for, and the window's timers.
// Run under Wine with a display (scripts/wine-xvfb build-windows/bin/bench_win32.exe).
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/support/last_reply.h"
#include "bench/support/moment.h"
#include "collect/front_options.h"
#include "fetch/fetch.h"
#include "sample-site/sample_site.h"
#include "text/codepage.h"
#include "win32/controls.h"
#include "win32/main_window.h"

namespace qorvex::win32 {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// CPU time the calling thread has used, in milliseconds.
double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ticks = [](const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4;
}

// Declines the export and notes when it was offered.
class TimingDialogs : public Dialogs {
 public:
  void ShowMessage(const std::string&, const std::string&) override { Finish(); }
  bool AskYesNo(const std::string&, const std::string&, HWND owner) override {
    if (owner != nullptr) return true;
    Finish();
    return false;
  }
  std::optional<SaveChoice> AskSavePath(const std::string&, const std::string&, HWND) override {
    return std::nullopt;
  }
  void ShowWriteFailure(const std::string&, HWND) override {}

  bool Finished() const { return finished_.Noted(); }
  Clock::time_point FinishedAt() const { return finished_.At(); }

 private:
  void Finish() { finished_.Note(); }
  Moment finished_;
};

// A tally of one kind of work on the GUI thread.
struct Tally {
  int count = 0;
  double totalMs = 0;
  double maxMs = 0;
  void Add(double ms) {
    ++count;
    totalMs += ms;
    maxMs = std::max(maxMs, ms);
  }
};

// What the GUI thread did during one run (GUI thread only).
struct GuiWork {
  Tally listPaint;     // WM_PAINT of the list
  Tally otherPaints;   // WM_PAINT of the window and its other controls
  Tally cellRequests;  // LVN_GETDISPINFOW, asked by the list of the window
  Tally timers[5];     // WM_TIMER of the window, by timer id
  Tally posted;        // the workers' posted messages (WM_APP and after)
  int maxCellsPerPaint = 0;
  int cellsThisPaint = 0;
  int rowsPerPage = 0;
  bool inPaint = false;
};

// The counters sit in front of the window's and the list's own procedures by replacing them
// (and calling them), not through the common controls' subclass chain: that chain looks its data
// up as a window property on every message, one request to Wine's server each, and a count of
// the window's cell notifications through it added hundreds of such requests to every paint.
GuiWork* gWork = nullptr;
WNDPROC gListProc = nullptr;
WNDPROC gWindowProc = nullptr;

LRESULT CALLBACK CountListWork(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  GuiWork* work = gWork;
  if (message != WM_PAINT) return CallWindowProcW(gListProc, list, message, wParam, lParam);
  work->inPaint = true;
  work->cellsThisPaint = 0;
  const Clock::time_point start = Clock::now();
  const LRESULT result = CallWindowProcW(gListProc, list, message, wParam, lParam);
  work->listPaint.Add(Ms(Clock::now() - start));
  work->maxCellsPerPaint = std::max(work->maxCellsPerPaint, work->cellsThisPaint);
  work->inPaint = false;
  return result;
}

LRESULT CALLBACK CountWindowWork(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  GuiWork* work = gWork;
  Tally* tally = nullptr;
  if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
    tally = &work->cellRequests;
    if (work->inPaint) ++work->cellsThisPaint;
  } else if (message == WM_TIMER && wParam < 5) {
    tally = &work->timers[wParam];
  } else if (message >= WM_APP && message < 0xC000) {
    tally = &work->posted;
  }
  if (tally == nullptr) return CallWindowProcW(gWindowProc, window, message, wParam, lParam);
  const Clock::time_point start = Clock::now();
  const LRESULT result = CallWindowProcW(gWindowProc, window, message, wParam, lParam);
  tally->Add(Ms(Clock::now() - start));
  return result;
}

// The probe: a 5 ms timer looked at between any two messages, so that its ticks stop only while
// the GUI thread is inside a message (a window timer would also wait behind the paints, which the
// system hands out before timers).
struct Probe {
  HANDLE timer = nullptr;
  Clock::time_point last;
  double maxGapMs = 0;
  int ticks = 0;
  void Look() {
    if (WaitForSingleObject(timer, 0) != WAIT_OBJECT_0) return;
    const Clock::time_point now = Clock::now();
    maxGapMs = std::max(maxGapMs, Ms(now - last));
    last = now;
    ++ticks;
  }
};

struct RunFigures {
  Tally serverCalls;  // one bare request to the window system, timed at every turn of the loop
  double seconds = 0;
  double maxGapMs = 0;  // the probe's largest gap
  int probeTicks = 0;
  double lastReplyToQuestionMs = 0;
  int rows = 0;
  bool finished = false;
  double longestMessageMs = 0;  // the longest single message, and what it was
  double longestMessageCpuMs = 0;
  UINT longestMessage = 0;
  std::string longestTarget;
  double guiCpuMs = 0;
  GuiWork work;
};

RunFigures RunOnce(int companies, std::string searchUrl) {
  SampleSiteOptions siteOptions;
  siteOptions.port = 0;
  siteOptions.companies = companies;
  SampleSite site(siteOptions);
  if (searchUrl.empty()) {
    if (!site.Start()) return {};
    searchUrl = site.SearchUrlPrefix();
  }
  std::string base, marker;
  if (!SiteRootOf(searchUrl, base, marker)) return {};

  auto dialogs = std::make_shared<TimingDialogs>();
  auto lastReply = std::make_shared<LastReply>(0);
  MainWindow::Options options;
  options.site.searchUrlPrefix = Utf8ToAnsi(searchUrl);
  options.site.companyPageBase = Utf8ToAnsi(base);
  options.site.companyLinkMarker = marker;
  options.dialogs = dialogs;
  options.fetcher = FetcherNotingLastReply(lastReply);
  MainWindow window(std::move(options));
  window.Show(SW_SHOWNORMAL);
  const HWND list = FindControl(window.hwnd(), "超级列表框1");
  const HWND bar = FindControl(window.hwnd(), "状态条1");
  SetWindowTextW(FindControl(window.hwnd(), "编辑框_线程"), L"50");
  // An empty keyword matches every company of the directory.
  SetWindowTextW(FindControl(window.hwnd(), "编辑框_关键词"), L"");

  RunFigures figures;
  auto targetName = [&](HWND target) -> std::string {
    if (target == list) return "list";
    if (target == bar) return "status bar";
    if (target == window.hwnd()) return "window";
    if (target == nullptr) return "thread";
    return "other";
  };
  bool measuring = false;
  Probe probe;
  // Every message waiting, each timed: while one is handled the GUI thread can take no other.
  auto pump = [&]() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      const Clock::time_point taken = Clock::now();
      const double cpu = ThreadCpuMs();
      if (!window.PreTranslateMessage(message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      const double ms = Ms(Clock::now() - taken);
      if (measuring) probe.Look();
      if (measuring && message.message == WM_PAINT && message.hwnd != list) {
        figures.work.otherPaints.Add(ms);
      }
      if (measuring && ms > figures.longestMessageMs) {
        figures.longestMessageMs = ms;
        figures.longestMessageCpuMs = ThreadCpuMs() - cpu;
        figures.longestMessage = message.message;
        figures.longestTarget = targetName(message.hwnd);
      }
    }
  };
  // The first paint (fonts, glyph caches) is not the run's doing.
  for (const auto warm = Clock::now(); Clock::now() - warm < std::chrono::milliseconds(300);) {
    pump();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }

  gWork = &figures.work;
  gListProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountListWork)));
  gWindowProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountWindowWork)));
  figures.work.rowsPerPage = ListView_GetCountPerPage(list);
  probe.timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  LARGE_INTEGER due;
  due.QuadPart = -50000;  // 5 ms, in 100 ns units
  SetWaitableTimer(probe.timer, &due, 5, nullptr, nullptr, FALSE);
  measuring = true;
  const double cpuBefore = ThreadCpuMs();
  const Clock::time_point start = Clock::now();
  SendMessageW(FindControl(window.hwnd(), "按钮_开始公司"), BM_CLICK, 0, 0);
  probe.last = Clock::now();
  const Clock::time_point bound = start + std::chrono::minutes(3);
  // A hidden window of no use but this: invalidating it is one request to the window system
  // and nothing else (it is never drawn). Slow requests would mean the window system itself
  // keeps the GUI thread waiting; slow messages beside quick requests mean the drawing does.
  const HWND idle = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
  while (!dialogs->Finished() && Clock::now() < bound) {
    MsgWaitForMultipleObjects(1, &probe.timer, FALSE, 5, QS_ALLINPUT);
    probe.Look();
    const Clock::time_point asked = Clock::now();
    InvalidateRect(idle, nullptr, FALSE);
    figures.serverCalls.Add(Ms(Clock::now() - asked));
    pump();
  }
  DestroyWindow(idle);
  measuring = false;
  CloseHandle(probe.timer);
  figures.guiCpuMs = ThreadCpuMs() - cpuBefore;
  SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gListProc));
  SetWindowLongPtrW(window.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gWindowProc));
  gWork = nullptr;
  figures.maxGapMs = probe.maxGapMs;
  figures.probeTicks = probe.ticks;

  figures.finished = dialogs->Finished();
  figures.seconds = std::chrono::duration<double>(dialogs->FinishedAt() - start).count();
  const Clock::time_point reply{Clock::duration(lastReply->load())};
  figures.lastReplyToQuestionMs = Ms(dialogs->FinishedAt() - reply);
  figures.rows = window.engine().Counters().totalCount;
  window.engine().WaitForQuiet(std::chrono::seconds(30));
  return figures;
}

void PrintTally(const char* name, const Tally& tally) {
  std::printf("    %-22s %6d  total %8.1f ms  longest %7.1f ms\n", name, tally.count, tally.totalMs,
              tally.maxMs);
}

}  // namespace
}  // namespace qorvex::win32

int main(int argc, char** argv) {
  using qorvex::win32::RunFigures;
  std::string searchUrl;  // empty: a site inside this process
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--search-url") searchUrl = argv[i + 1];
  }
  std::string base, marker;
  if (!searchUrl.empty() && !qorvex::SiteRootOf(searchUrl, base, marker)) {
    std::printf("bench_win32: --search-url needs an http:// or https:// address with a host\n");
    return 2;
  }
  qorvex::FetchGlobalInit();
  RunFigures worst;
  for (int i = 0; i < 3; ++i) {
    const RunFigures figures = qorvex::win32::RunOnce(2000, searchUrl);
    if (!figures.finished) {
      std::printf("BM_Win32SearchAndDetails50Threads: the run did not reach its export question\n");
      return 1;
    }
    std::printf(
        "run %d: %.2f s, %d rows, max_gui_gap_ms %.1f (%d probe ticks), "
        "last_reply_to_question_ms %.1f, gui_busy_pct %.1f\n"
        "  longest message %.1f ms (message 0x%x to the %s), of it %.1f ms on the CPU\n",
        i + 1, figures.seconds, figures.rows, figures.maxGapMs, figures.probeTicks,
        figures.lastReplyToQuestionMs, 100 * figures.guiCpuMs / (figures.seconds * 1000),
        figures.longestMessageMs, figures.longestMessage, figures.longestTarget.c_str(),
        figures.longestMessageCpuMs);
    const auto& work = figures.work;
    qorvex::win32::PrintTally("list paints", work.listPaint);
    qorvex::win32::PrintTally("other paints", work.otherPaints);
    qorvex::win32::PrintTally("cell requests", work.cellRequests);
    std::printf("    cells asked in one paint at most: %d (%d rows a page, %d columns)\n",
                work.maxCellsPerPaint, work.rowsPerPage, qorvex::kColumnCount);
    const char* timerNames[5] = {"", "clock timer", "panel timer", "list timer", "settle timer"};
    for (int t = 1; t < 5; ++t)
      qorvex::win32::PrintTally(timerNames[t], work.timers[t]);
    qorvex::win32::PrintTally("posted from workers", work.posted);
    qorvex::win32::PrintTally("one bare request", figures.serverCalls);
    worst.maxGapMs = std::max(worst.maxGapMs, figures.maxGapMs);
    worst.longestMessageMs = std::max(worst.longestMessageMs, figures.longestMessageMs);
    worst.lastReplyToQuestionMs =
        std::max(worst.lastReplyToQuestionMs, figures.lastReplyToQuestionMs);
    worst.seconds = std::max(worst.seconds, figures.seconds);
    worst.rows = figures.rows;
  }
  std::printf(
      "BM_Win32SearchAndDetails50Threads  worst of 3: %.0f ms  rows=%d max_gui_gap_ms=%.1f "
      "longest_message_ms=%.1f last_reply_to_question_ms=%.1f\n",
      worst.seconds * 1000, worst.rows, worst.maxGapMs, worst.longestMessageMs,
      worst.lastReplyToQuestionMs);
  std::fflush(nullptr);
  std::_Exit(0);
}
