// A whole run through the engine against the sample site in-process: 100 result pages and
// 2,000 contact pages, 50 ms latency per request, 50 threads, chained into the export. Wall time
// is set beside the ideal that the fixed blocks of the partitioner allow. The run is made twice in
// one process, without and with the result journal, to show what keeping the table on disk
// costs: wall and CPU time, peak memory, and the journal's size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/support/journal_for_bench.h"
#include "collect/engine.h"
#include "collect/partitioner.h"
#include "fetch/fetch.h"
#include "results/journal.h"
#include "sample-site/sample_site.h"

namespace qorvex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCompanies = 2000;
constexpr int kLatencyMs = 50;
constexpr int kThreads = 50;

long StatusField(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return 0;
}

// The command-line front end's choices: nothing ticked but the export prompt, which is answered
// Yes, and a save path in the temporary folder.
class BenchFrontEnd : public FrontEnd {
 public:
  explicit BenchFrontEnd(std::string path) : path_(std::move(path)) {}

  void SetPanelText(int, const Text&) override {}
  void SetTimerPeriod(int ms) override { timer_ = ms; }
  int TimerPeriod() const override { return timer_; }
  void SetStartButtonsEnabled(bool) override {}
  void RunPhaseChanged(RunPhase phase) override {
    if (phase != RunPhase::Starting) return;
    std::lock_guard lock(m_);
    starts_.push_back(Clock::now());
  }
  Text BoxText(EditBox box) const override {
    if (box == EditBox::Threads) return std::to_string(kThreads);
    if (box == EditBox::Timeout) return "10";
    return {};
  }
  bool IsTicked(CheckBox box) const override { return box == CheckBox::ExportPrompt; }
  void ShowMessage(Notice, const Text&, const Text&) override {}
  bool AskYesNo(Question, const Text&, const Text&, Owner) override {
    std::lock_guard lock(m_);
    exportAsked_ = Clock::now();
    return true;
  }
  std::optional<SaveChoice> AskSavePath(const Text&, const std::string&) override {
    return SaveChoice{path_, ExportFormat::Csv};
  }
  void ShowWriteFailure(const SaveChoice&, const std::string&) override { failed_ = true; }
  RowId SelectedRowId() const override { return 0; }
  void OpenUrl(const std::string&) override {}

  std::vector<Clock::time_point> Starts() const {
    std::lock_guard lock(m_);
    return starts_;
  }
  Clock::time_point ExportAsked() const {
    std::lock_guard lock(m_);
    return exportAsked_;
  }
  bool Failed() const { return failed_; }

 private:
  std::string path_;
  std::atomic<int> timer_{0};
  std::atomic<bool> failed_{false};
  mutable std::mutex m_;
  std::vector<Clock::time_point> starts_;
  Clock::time_point exportAsked_;
};

int32_t LongestBlock(int32_t items, int32_t threads) {
  int32_t longest = 0;
  for (const WorkRange& r : PlanWork(items, threads))
    longest = std::max(longest, r.last - r.first + 1);
  return longest;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// When each request reached the site, by kind, from the run's start: the timeline that is set
// beside the ideal schedule.
class Arrivals {
 public:
  enum Kind { kFirstPage, kOtherPage, kContact, kKinds };

  void Note(const std::string& path, const std::string& query, Clock::time_point when) {
    Kind kind = kContact;
    if (path.starts_with("/scom"))
      kind = query.find("p=") == std::string::npos ? kFirstPage : kOtherPage;
    else if (!path.starts_with("/contact"))
      return;
    std::lock_guard lock(m_);
    times_[kind].push_back(when);
  }
  std::vector<Clock::time_point> Of(Kind kind) const {
    std::lock_guard lock(m_);
    std::vector<Clock::time_point> sorted = times_[kind];
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  void Clear() {
    std::lock_guard lock(m_);
    for (auto& t : times_)
      t.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<Clock::time_point> times_[kKinds];
};

// One line per kind of request: when the first could have come and came, and how far the k-th
// arrival lagged behind the k-th slot of the ideal schedule (every thread's block begun at the
// phase's ideal start, one request per latency). Returns the largest lag, in ms.
double PrintTimeline(const Arrivals& arrivals, Clock::time_point start, int32_t pages,
                     int32_t companies) {
  const double latency = kLatencyMs;
  const double pagesStart = latency;
  const double contactsStart = (1 + LongestBlock(pages, kThreads)) * latency;
  struct Phase {
    const char* name;
    Arrivals::Kind kind;
    double idealStart;
    int32_t parallel;
  };
  const Phase phases[] = {
      {"first result page", Arrivals::kFirstPage, 0, 1},
      {"other result pages", Arrivals::kOtherPage, pagesStart, std::min(pages, kThreads)},
      {"contact pages", Arrivals::kContact, contactsStart, std::min(companies, kThreads)},
  };
  double worst = 0;
  std::fprintf(stderr, "timeline (ms from the start; ideal: one request per %d ms per thread)\n",
               kLatencyMs);
  for (const Phase& phase : phases) {
    const std::vector<Clock::time_point> times = arrivals.Of(phase.kind);
    if (times.empty()) continue;
    std::vector<double> lags;
    for (size_t k = 0; k < times.size(); ++k) {
      // The site notes a request when it has answered it, one latency after it came.
      const double came = Ms(times[k] - start) - latency;
      const double slot = phase.idealStart + static_cast<double>(k / phase.parallel) * latency;
      lags.push_back(came - slot);
    }
    const double first = Ms(times.front() - start) - latency;
    const double last = Ms(times.back() - start) - latency;
    std::vector<double> sorted = lags;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    worst = std::max(worst, sorted.back());
    std::fprintf(stderr,
                 "  %-19s %5zu requests  could start %7.1f  did %7.1f  last %7.1f  lag median "
                 "%6.1f max %6.1f\n",
                 phase.name, times.size(), phase.idealStart, first, last, median, sorted.back());
  }
  return worst;
}

Arrivals arrivals;

// Peak memory after the run without the journal, for the run with it to compare against.
long plainRunHwmKb = 0;

void BM_WholeRun(benchmark::State& state) {
  SampleSiteOptions options;
  options.port = 0;
  options.latencyMs = kLatencyMs;
  options.companies = kCompanies;
  options.threads = 128;
  // As the front ends do at their start, so the TLS library's set-up is not timed as the run's.
  FetchGlobalInit();
  SampleSite site(options);
  if (!site.Start()) {
    state.SkipWithError("sample site did not start");
    return;
  }
  site.Server().set_logger([](const httplib::Request& request, const httplib::Response&) {
    std::string query;
    for (const auto& [name, value] : request.params)
      query += name + "=" + value + "&";
    arrivals.Note(request.path, query, Clock::now());
  });
  // The site's serving threads start with its first connection; that is not the run's time.
  TimedFetchOutcome(site.BaseUrl(), "GET", 10);
  const std::string hostPort = "127.0.0.1:" + std::to_string(site.Port());
  const SiteConfig config{"http://" + hostPort + "/scom?kw=", "http://" + hostPort + "/",
                          hostPort + "/"};
  const bool journaled = state.range(0) != 0;
  const auto path = (std::filesystem::temp_directory_path() /
                     ("qorvex_bench_" + std::to_string(::getpid()) + ".csv"))
                        .string();
  const auto journalPath = std::filesystem::temp_directory_path() /
                           ("qorvex_bench_" + std::to_string(::getpid()) + ".journal");
  std::filesystem::remove(journalPath);

  std::atomic<bool> sampling{true};
  std::atomic<long> peakThreads{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      const long n = StatusField("Threads");
      if (n > peakThreads.load()) peakThreads.store(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  Clock::time_point runStart;
  double searchMs = 0;
  double detailMs = 0;
  double wallMs = 0;
  double cpuMs = 0;
  int rows = 0;
  bool failed = false;
  std::uint64_t commits = 0;
  for (auto _ : state) {
    BenchFrontEnd frontEnd(path);
    ResultTable table;
    std::unique_ptr<Journal> journal;
    if (journaled) {
      journal = AttachedJournal(state, journalPath, table);
      if (!journal) break;
    }
    Engine engine(table, frontEnd, config);
    engine.SetTimeoutSeconds(10);
    const double cpuStart = CpuMs();
    arrivals.Clear();
    const auto start = Clock::now();
    runStart = start;
    engine.StartCompanySearch();
    engine.WaitForQuiet(std::chrono::minutes(5));
    const auto end = Clock::now();
    cpuMs = CpuMs() - cpuStart;
    if (journal) {
      failed = failed || !journal->Flush();
      commits = journal->Commits();
      journal.reset();  // closes the file, folding the write-ahead log into it
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    const auto starts = frontEnd.Starts();
    wallMs = Ms(end - start);
    if (starts.size() == 2) {
      searchMs = Ms(starts[1] - starts[0]);
      detailMs = Ms(frontEnd.ExportAsked() - starts[1]);
    }
    rows = table.RowCount();
    failed = failed || frontEnd.Failed() || rows != kCompanies;
  }
  sampling.store(false);
  sampler.join();
  std::filesystem::remove(path);
  std::error_code ec;
  const auto journalBytes = journaled ? std::filesystem::file_size(journalPath, ec) : 0;
  std::filesystem::remove(journalPath, ec);
  if (failed) state.SkipWithError("the run did not collect every company");

  const int32_t pages = (kCompanies + 19) / 20;
  const double idealSearch = (1 + LongestBlock(pages, kThreads)) * kLatencyMs;
  const double idealDetail = LongestBlock(kCompanies, kThreads) * kLatencyMs;
  state.counters["worst_lag_ms"] = PrintTimeline(arrivals, runStart, pages, kCompanies);
  state.counters["wall_ms"] = wallMs;
  state.counters["ideal_ms"] = idealSearch + idealDetail;
  state.counters["search_ms"] = searchMs;
  state.counters["search_ideal_ms"] = idealSearch;
  state.counters["detail_ms"] = detailMs;
  state.counters["detail_ideal_ms"] = idealDetail;
  state.counters["rows"] = rows;
  state.counters["connections"] = static_cast<double>(site.ConnectionCount());
  state.counters["peak_threads"] = static_cast<double>(peakThreads.load());
  state.counters["cpu_ms"] = cpuMs;
  const long hwm = StatusField("VmHWM");
  state.counters["vm_hwm_kb"] = static_cast<double>(hwm);
  if (!journaled) {
    plainRunHwmKb = hwm;
  } else {
    // The peak the journaled run added over the plain one before it, and SQLite's own peak.
    state.counters["hwm_added_kb"] = static_cast<double>(hwm - plainRunHwmKb);
    state.counters["sqlite_peak_kb"] = static_cast<double>(sqlite3_memory_highwater(0)) / 1024;
    state.counters["journal_bytes"] = static_cast<double>(journalBytes);
    state.counters["journal_kb_per_1000_rows"] =
        rows > 0 ? static_cast<double>(journalBytes) / 1024 * 1000 / rows : 0;
    state.counters["commits"] = static_cast<double>(commits);
  }
}

// Without the journal first, then with it: the second run's peak memory is compared with the
// first's.
BENCHMARK(BM_WholeRun)
    ->ArgName("journal")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qorvex

BENCHMARK_MAIN();
