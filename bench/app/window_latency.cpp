// How the window holds up while a big run pours in: the longest time the GUI thread went
// without running its event loop (a 5 ms probe timer's largest gap between ticks), and the time
// from the last contact page's reply to the export question. Runs offscreen against the sample
// site with 50 threads.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/control_names.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "bench/support/last_reply.h"
#include "bench/support/moment.h"
#include "fetch/fetch.h"
#include "sample-site/sample_site.h"
#include "text/codepage.h"

namespace qorvex {
namespace {

using Clock = std::chrono::steady_clock;

// An empty keyword matches every company of the directory: 2,000 companies give 100 result
// pages, more than the 99 a result page shows, so the page count is worked out from the total.
const char kKeyword[] = "";

// Declines the export and notes when it was offered.
class TimingDialogs : public Dialogs {
 public:
  void ShowMessage(const QString&, const QString&) override { Finish(); }
  bool AskYesNo(const QString&, const QString&, Owner owner) override {
    if (owner == Owner::MainWindow) return true;
    Finish();
    return false;
  }
  std::optional<SaveAnswer> AskSavePath(const QString&, const QString&) override { return {}; }
  void ShowWriteFailure(const QString&) override {}

  bool Finished() const { return finished_.Noted(); }
  Clock::time_point FinishedAt() const { return finished_.At(); }

 private:
  void Finish() { finished_.Note(); }
  Moment finished_;
};

double GuiThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct RunFigures {
  double seconds = 0;
  double maxGapMs = 0;
  double lastReplyToQuestionMs = 0;
  double guiCpuMs = 0;  // CPU time the GUI thread used during the run
  int rows = 0;
  bool finished = false;
};

// searchFirst: a company search chained into detail collection; otherwise detail collection
// over `rows` companies put into the table beforehand.
RunFigures RunOnce(bool searchFirst, int companies, int rows) {
  SampleSiteOptions siteOptions;
  siteOptions.port = 0;
  siteOptions.companies = companies;
  SampleSite site(siteOptions);
  if (!site.Start()) return {};
  const std::string base = site.BaseUrl();

  auto dialogs = std::make_shared<TimingDialogs>();
  auto lastReply = std::make_shared<LastReply>(0);
  MainWindow::Options options;
  options.site.searchUrlPrefix = Utf8ToAnsi(base + "scom?kw=");
  options.site.companyPageBase = Utf8ToAnsi(base);
  options.site.companyLinkMarker = "127.0.0.1:" + std::to_string(site.Port()) + "/";
  options.dialogs = dialogs;
  options.fetcher = FetcherNotingLastReply(lastReply);
  MainWindow window(std::move(options));
  window.show();
  auto box = [&](const char* name) {
    return window.findChild<QLineEdit*>(QString::fromUtf8(name));
  };
  auto button = [&](const char* name) {
    return window.findChild<QPushButton*>(QString::fromUtf8(name));
  };
  box(names::kThreadBox)->setText(QStringLiteral("50"));

  if (!searchFirst) {
    for (int i = 0; i < rows && i < static_cast<int>(site.Companies().size()); ++i) {
      const SampleCompany& company = site.Companies()[static_cast<size_t>(i)];
      window.table().AppendCompany(company.key, Utf8ToAnsi(company.name));
    }
    QCoreApplication::processEvents();
  }

  // The first paint (fonts, glyph caches) is not the run's doing.
  QElapsedTimer warmUp;
  warmUp.start();
  while (warmUp.elapsed() < 300)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

  RunFigures figures;
  QElapsedTimer sinceTick;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&]() {
    figures.maxGapMs = std::max(figures.maxGapMs, sinceTick.nsecsElapsed() / 1e6);
    sinceTick.restart();
  });
  QEventLoop loop;
  QTimer done;
  QObject::connect(&done, &QTimer::timeout, [&]() {
    if (dialogs->Finished()) loop.quit();
  });
  QTimer::singleShot(180000, &loop, &QEventLoop::quit);  // a bound, never reached normally

  const double cpuBefore = GuiThreadCpuMs();
  const Clock::time_point start = Clock::now();
  if (searchFirst) {
    box(names::kKeywordBox)->setText(QString::fromUtf8(kKeyword));
    button(names::kStartSearchButton)->click();
  } else {
    button(names::kStartDetailButton)->click();
  }
  sinceTick.start();
  probe.start(5);
  done.start(1);
  loop.exec();
  probe.stop();
  figures.guiCpuMs = GuiThreadCpuMs() - cpuBefore;

  figures.finished = dialogs->Finished();
  figures.seconds = std::chrono::duration<double>(dialogs->FinishedAt() - start).count();
  const Clock::time_point reply{Clock::duration(lastReply->load())};
  figures.lastReplyToQuestionMs =
      std::chrono::duration<double, std::milli>(dialogs->FinishedAt() - reply).count();
  figures.rows = window.engine().Counters().totalCount;
  window.engine().WaitForQuiet(std::chrono::seconds(30));
  return figures;
}

void Report(benchmark::State& state, bool searchFirst, int companies, int rows) {
  RunFigures worst;
  for (auto _ : state) {
    const RunFigures figures = RunOnce(searchFirst, companies, rows);
    if (!figures.finished) {
      state.SkipWithError("the run did not reach its export question");
      return;
    }
    state.SetIterationTime(figures.seconds);
    worst.maxGapMs = std::max(worst.maxGapMs, figures.maxGapMs);
    worst.lastReplyToQuestionMs =
        std::max(worst.lastReplyToQuestionMs, figures.lastReplyToQuestionMs);
    worst.guiCpuMs = std::max(worst.guiCpuMs, figures.guiCpuMs);
    worst.seconds = std::max(worst.seconds, figures.seconds);
    worst.rows = figures.rows;
  }
  state.counters["rows"] = worst.rows;
  state.counters["max_gui_gap_ms"] = worst.maxGapMs;
  state.counters["last_reply_to_question_ms"] = worst.lastReplyToQuestionMs;
  // Share of the run's wall time the GUI thread spent working.
  state.counters["gui_busy_pct"] = 100 * worst.guiCpuMs / (worst.seconds * 1000);
}

// A company search of 2,000 companies chained into detail collection.
void BM_SearchAndDetails50Threads(benchmark::State& state) {
  Report(state, true, 2000, 0);
}
BENCHMARK(BM_SearchAndDetails50Threads)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Detail collection over 2,000 rows.
void BM_Details2000Rows50Threads(benchmark::State& state) {
  Report(state, false, 2000, 2000);
}
BENCHMARK(BM_Details2000Rows50Threads)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qorvex

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  qorvex::FetchGlobalInit();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
