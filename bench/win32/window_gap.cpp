// How the Win32 window holds up while a big run pours in: the longest time the GUI thread spent
// on one message, unable to take the next, and the time from the last contact page's reply to the
// export question. A company search of 2,000 companies chained into detail collection, 50
// threads, against the sample site on 127.0.0.1; the worst of three runs, as bench_app reports.
// Run under Wine with a display (scripts/wine-xvfb build-windows/bin/bench_win32.exe).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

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

  bool Finished() const { return finished_.load(); }
  Clock::time_point FinishedAt() const {
    std::lock_guard lock(mutex_);
    return finishedAt_;
  }

 private:
  void Finish() {
    std::lock_guard lock(mutex_);
    finishedAt_ = Clock::now();
    finished_.store(true);
  }
  mutable std::mutex mutex_;
  Clock::time_point finishedAt_;
  std::atomic<bool> finished_{false};
};

struct RunFigures {
  double seconds = 0;
  double maxGapMs = 0;
  double lastReplyToQuestionMs = 0;
  int rows = 0;
  bool finished = false;
  UINT slowestMessage = 0;  // the message that took maxGapMs, and its wParam
  WPARAM slowestParam = 0;
};

RunFigures RunOnce(int companies) {
  SampleSiteOptions siteOptions;
  siteOptions.port = 0;
  siteOptions.companies = companies;
  SampleSite site(siteOptions);
  if (!site.Start()) return {};

  auto dialogs = std::make_shared<TimingDialogs>();
  auto lastReply = std::make_shared<std::atomic<Clock::rep>>(0);
  MainWindow::Options options;
  options.site.searchUrlPrefix = Utf8ToAnsi(site.SearchUrlPrefix());
  options.site.companyPageBase = Utf8ToAnsi(site.CompanyPageBase());
  options.site.companyLinkMarker = site.CompanyLinkMarker();
  options.dialogs = dialogs;
  options.fetcher = [lastReply](const Text& url, const Text& verb, int timeoutSeconds) {
    FetchOutcome outcome = TimedFetchOutcome(url, verb, timeoutSeconds);
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep seen = lastReply->load();
    while (seen < now && !lastReply->compare_exchange_weak(seen, now)) {
    }
    return outcome;
  };
  MainWindow window(std::move(options));
  window.Show(SW_SHOWNORMAL);
  SetWindowTextW(FindControl(window.hwnd(), "编辑框_线程"), L"50");
  // An empty keyword matches every company of the directory.
  SetWindowTextW(FindControl(window.hwnd(), "编辑框_关键词"), L"");

  RunFigures figures;
  // Every message waiting, each timed: while one is handled the GUI thread can take no other,
  // so the longest one is the longest the window was unresponsive.
  auto pump = [&window, &figures]() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      const Clock::time_point taken = Clock::now();
      if (!window.PreTranslateMessage(message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      const double ms = Ms(Clock::now() - taken);
      if (ms > figures.maxGapMs) {
        figures.maxGapMs = ms;
        figures.slowestMessage = message.message;
        figures.slowestParam = message.wParam;
      }
    }
  };
  // The first paint (fonts, glyph caches) is not the run's doing.
  for (const auto warm = Clock::now(); Clock::now() - warm < std::chrono::milliseconds(300);) {
    pump();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  figures.maxGapMs = 0;

  const Clock::time_point start = Clock::now();
  SendMessageW(FindControl(window.hwnd(), "按钮_开始公司"), BM_CLICK, 0, 0);
  const Clock::time_point bound = start + std::chrono::minutes(3);
  while (!dialogs->Finished() && Clock::now() < bound) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    pump();
  }
  figures.finished = dialogs->Finished();
  figures.seconds = std::chrono::duration<double>(dialogs->FinishedAt() - start).count();
  const Clock::time_point reply{Clock::duration(lastReply->load())};
  figures.lastReplyToQuestionMs = Ms(dialogs->FinishedAt() - reply);
  figures.rows = window.engine().Counters().totalCount;
  window.engine().WaitForQuiet(std::chrono::seconds(30));
  return figures;
}

}  // namespace
}  // namespace qorvex::win32

int main() {
  qorvex::FetchGlobalInit();
  qorvex::win32::RunFigures worst;
  for (int i = 0; i < 3; ++i) {
    const qorvex::win32::RunFigures figures = qorvex::win32::RunOnce(2000);
    if (!figures.finished) {
      std::printf("BM_Win32SearchAndDetails50Threads: the run did not reach its export question\n");
      return 1;
    }
    std::printf(
        "run %d: %.2f s, %d rows, max_gui_gap_ms %.1f (message 0x%x, wParam %llu), "
        "last_reply_to_question_ms %.1f\n",
        i + 1, figures.seconds, figures.rows, figures.maxGapMs, figures.slowestMessage,
        static_cast<unsigned long long>(figures.slowestParam), figures.lastReplyToQuestionMs);
    worst.maxGapMs = std::max(worst.maxGapMs, figures.maxGapMs);
    worst.lastReplyToQuestionMs =
        std::max(worst.lastReplyToQuestionMs, figures.lastReplyToQuestionMs);
    worst.seconds = std::max(worst.seconds, figures.seconds);
    worst.rows = figures.rows;
  }
  std::printf(
      "BM_Win32SearchAndDetails50Threads  worst of 3: %.0f ms  rows=%d max_gui_gap_ms=%.1f "
      "last_reply_to_question_ms=%.1f\n",
      worst.seconds * 1000, worst.rows, worst.maxGapMs, worst.lastReplyToQuestionMs);
  std::fflush(nullptr);
  std::_Exit(0);
}
