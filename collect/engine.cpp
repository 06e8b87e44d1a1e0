#include "collect/engine.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "collect/block_guard.h"
#include "collect/contact_parser.h"
#include "collect/messages.h"
#include "collect/partitioner.h"
#include "collect/run_control.h"
#include "collect/run_state.h"
#include "collect/search_parser.h"
#include "fetch/fetcher.h"
#include "text/codepage.h"

namespace qorvex {

using namespace messages;

namespace {

constexpr int kTimerPeriod = 10;
constexpr int32_t kMaxThreads = 50;

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::optional<Text> ThreadBoxCorrection(std::string_view boxText) {
  const double v = ToNumber(boxText);
  if (v - 1 < -0.0000001) return Text("1");
  if (v - 50 > 0.0000001) return Text("50");
  return std::nullopt;
}

int TimeoutFromBox(std::string_view boxText) {
  // The box holds three characters, so 999 seconds is the longest limit that can be typed; a
  // pasted exponent ("1e9") must not turn one stalled page into a wait of decades.
  constexpr int32_t kLongestLimit = 999;
  return std::min(ToInteger(ToNumber(boxText)), kLongestLimit);
}

Text ContactPageUrl(const SiteConfig& config, std::string_view companyKey) {
  return ConcatText({config.companyPageBase, ReplaceAll(companyKey, "qv", "contact"), ".html"});
}

// One start of a run. Items carry their run's context; an item whose run is no longer the
// current one drops its result.
struct RunContext {
  RunContext(std::shared_ptr<Run> r, BlockPauseSettings pause) : run(std::move(r)), guard(pause) {}
  const std::shared_ptr<Run> run;
  // Pauses the run's fetches while the site refuses its pages.
  BlockGuard guard;
  // Company search.
  Text searchUrl;
  Text filterText;
  std::atomic<int32_t> itemCount{0};
  std::atomic<int32_t> pagesHandled{0};
  // An adding search: the IDs in the table, and those appended since, so none is added twice.
  bool adding = false;
  SearchPages pages;
  std::mutex knownKeysMutex;
  std::unordered_set<Text> knownKeys;
  // Detail collection: the rows as they stood at the start, and their keys (CompanyKeys).
  std::vector<RowId> rowIds;
  std::vector<Text> companyKeys;
};

// What a completed detail collection offers to export: the table as it stood when the run
// completed, under the name of the search it came from. A run started while the question is
// open must not change what the answer writes.
struct ExportSnapshot {
  std::vector<RowCells> rows;
  Text proposedName;
};

struct Engine::Impl : std::enable_shared_from_this<Engine::Impl> {
  Impl(ResultTable& t, FrontEnd& f, SiteConfig c, Fetcher fe, ThreadStarter ts)
      : table(t),
        frontEnd(f),
        config(std::move(c)),
        fetcher(std::move(fe)),
        threadStarter(std::move(ts)),
        failures(config.searchUrlPrefix) {}

  ResultTable& table;
  FrontEnd& frontEnd;
  const SiteConfig config;
  const Fetcher fetcher;
  const ThreadStarter threadStarter;
  FailureTally failures;

  // RunState (idle, finishing, each run's stopRequested), the current run and the run gate.
  RunControl control;

  RunCounters counters;

  // RunSettings.
  mutable std::mutex settingsMutex;
  Text keyword;
  Text area;
  Text filterText;
  std::atomic<int> timeoutSeconds{10};

  std::atomic<uint32_t> startTick{0};
  std::atomic<CsvEncoding> exportEncoding{CsvEncoding::Gbk};
  SearchPages searchPages;        // under settingsMutex
  BlockPauseSettings blockPause;  // under settingsMutex

  std::mutex threadsMutex;
  std::condition_variable threadsQuiet;
  int liveThreads = 0;

  // Threads.
  bool StartTracked(std::function<void()> body) {
    {
      std::lock_guard lock(threadsMutex);
      ++liveThreads;
    }
    auto tracked = [self = shared_from_this(), body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        // A thread of the engine must not end the process; what it was doing is lost.
      }
      body = nullptr;  // drop the captures before announcing the end
      self->ThreadEnded();
    };
    bool started = false;
    try {
      started = threadStarter(std::move(tracked));
    } catch (...) {
      started = false;
    }
    if (!started) ThreadEnded();
    return started;
  }

  void ThreadEnded() {
    std::lock_guard lock(threadsMutex);
    if (--liveThreads == 0) threadsQuiet.notify_all();
  }

  bool WaitForQuiet(std::chrono::milliseconds timeout) {
    std::unique_lock lock(threadsMutex);
    return threadsQuiet.wait_for(lock, timeout, [this] { return liveThreads == 0; });
  }

  ThreadStarter Starter() {
    return [this](std::function<void()> body) { return StartTracked(std::move(body)); };
  }

  // A fetch that throws (bad_alloc on a huge page) fails like any other: no page.
  FetchOutcome FetchOnce(const Text& url, const Text& verb) {
    FetchOutcome outcome;
    try {
      outcome = fetcher(url, verb, timeoutSeconds.load());
    } catch (...) {
      outcome = FetchOutcome();
      outcome.failure = FetchFailure::Other;
      outcome.reason = "the fetch failed unexpectedly";
    }
    return outcome;
  }

  // What an item's fetch gave.
  struct PageFetch {
    FetchOutcome outcome;  // its failure says why the page cannot be believed, if it cannot
    Text text;             // the body in code page 936
    // A reply arrived but is not the kind of page asked for (a verification page, a refusal),
    // or the run stopped before it was fetched: nothing of it goes into the table.
    bool notThePage = false;
  };

  // The kinds of page an item asks for.
  struct PageKind {
    bool (*recognise)(std::string_view page);
    const char* notThePage;  // the failure's technical reason
  };
  static constexpr PageKind kResultPage{IsResultPage, "not a result page"};
  static constexpr PageKind kContactPage{IsContactPage, "not a contact page"};

  // Decides whether a reply is the page asked for. A site that refuses a harvest answers with
  // 403, with 429, or with a page of another kind under a 200. Other error replies (a 404) are
  // the site's answer about the company and are read as before.
  static PageVerdict Judge(PageFetch& page, const PageKind& kind) {
    FetchOutcome& outcome = page.outcome;
    const bool judged = outcome.status < 400 || outcome.status == 403;
    page.notThePage = !outcome.Unfetched() && judged && !kind.recognise(page.text);
    if (page.notThePage && outcome.failure == FetchFailure::None) {
      outcome.failure = FetchFailure::UnexpectedPage;
      outcome.reason = kind.notThePage;
    }
    if (outcome.status == 403 || outcome.status == 429 ||
        outcome.failure == FetchFailure::UnexpectedPage) {
      return PageVerdict::Refused;
    }
    return outcome.failure == FetchFailure::None ? PageVerdict::Normal : PageVerdict::Other;
  }

  // Fetches a page, judges it and tells the run's guard, asking the user when the page made
  // the run pause.
  PageVerdict FetchAndJudge(RunContext& ctx, const Text& url, const Text& verb,
                            const PageKind& kind, PageFetch& page) {
    page = PageFetch();
    page.outcome = FetchOnce(url, verb);
    page.text = PageText(page.outcome.body);
    const PageVerdict verdict = Judge(page, kind);
    if (ctx.guard.Note(verdict)) AskWhetherToWait(ctx);
    return verdict;
  }

  // A page fetched once; counted among the failures when it is no page to read.
  PageFetch FetchPage(RunContext& ctx, const Text& url, const Text& verb, const PageKind& kind) {
    PageFetch page;
    FetchAndJudge(ctx, url, verb, kind, page);
    failures.Note(url, page.outcome);
    return page;
  }

  // An item's page. While the run pauses for a site that refuses its pages, a page refused is
  // fetched again once the site answers, so that no page refused during the pause is lost to
  // this run. A page refused before the pause is a failure, fetched again by the next run.
  PageFetch FetchItemPage(RunContext& ctx, const Text& url, const Text& verb,
                          const PageKind& kind) {
    Run& run = *ctx.run;
    const auto stopped = [&run] { return run.Stop()->load(); };
    PageFetch page;
    bool fetched = false;
    while (ctx.guard.WaitToFetch(stopped)) {
      fetched = true;
      const PageVerdict verdict = FetchAndJudge(ctx, url, verb, kind, page);
      if (verdict != PageVerdict::Refused || !ctx.guard.Holding()) break;
    }
    if (!fetched) {
      // Stopped while the site refused pages: this page was never asked for, so it is no
      // failure either.
      page.outcome.failure = FetchFailure::Other;
      page.outcome.reason = "the run stopped before the page was fetched";
      page.notThePage = true;
      return page;
    }
    failures.Note(url, page.outcome);
    return page;
  }

  // The run's pages came back refused too often in a row: wait for the site (Yes), or stop.
  void AskWhetherToWait(RunContext& ctx) {
    const bool wait =
        !control.Closing() &&
        frontEnd.AskYesNo(
            Question::SiteRefusing,
            ConcatText({kRefusingBefore, IntegerToText(ctx.guard.Streak()), kRefusingAfter}),
            Text(kNoticeTitle), Owner::MainWindow);
    if (wait) {
      ctx.guard.Resume();
    } else {
      // Only this run: a run the user started meanwhile goes on.
      control.StopRun(*ctx.run, StopActions());
    }
  }

  // A page's body as a code page 936 text; empty when anything fails.
  static Text PageText(const ByteBuffer& body) {
    try {
      return Utf8ToAnsi(BytesToText(body));
    } catch (...) {
      return {};
    }
  }

  BlockPauseSettings BlockPauseNow() {
    std::lock_guard lock(settingsMutex);
    return blockPause;
  }

  int32_t ThreadCountSetting() {
    // Clamped here as well: a box value just below 1 passes the box's rule but truncates to 0.
    const int32_t n = ToInteger(ToNumber(frontEnd.BoxText(EditBox::Threads)));
    return std::clamp(n, int32_t{1}, kMaxThreads);
  }

  // What the window does at a stop; run under the state mutex, so it returns at once.
  RunControl::Action StopActions() {
    return [this] {
      frontEnd.SetTimerPeriod(0);
      frontEnd.SetStartButtonsEnabled(true);
      frontEnd.RunPhaseChanged(RunPhase::Stopped);
      StartTracked([this] { RefreshStatus(); });
      StartTracked([this] { table.CompactTable(); });
    };
  }

  void StopRun() { control.StopCurrent(StopActions()); }

  void RefreshStatus() {
    Text kw, filter, ar;
    {
      std::lock_guard lock(settingsMutex);
      kw = keyword;
      filter = filterText;
      ar = area;
    }
    frontEnd.SetPanelText(0, ConcatText({kPanelKeyword, kw}));
    frontEnd.SetPanelText(1, ConcatText({kPanelFilter, filter}));
    frontEnd.SetPanelText(2, ConcatText({kPanelArea, ar}));
    frontEnd.SetPanelText(3, ConcatText({kTotalOf, IntegerToText(counters.pageCount), kPages}));
    frontEnd.SetPanelText(4, ConcatText({kTotalOf, IntegerToText(counters.totalCount), kItems}));
    frontEnd.SetPanelText(5, ConcatText({kNth, IntegerToText(counters.processedCount), kItems}));
    frontEnd.SetPanelText(6,
                          ConcatText({kFiltered, IntegerToText(counters.filteredCount), kItems}));
    frontEnd.SetPanelText(7, ConcatText({kValid, IntegerToText(counters.validCount), kItems}));
    frontEnd.SetPanelText(8, Text(control.Idle() ? kStateIdle : kStateBusy));
  }

  Text ElapsedText() const {
    const uint32_t elapsed = TickCount() - startTick.load();
    return ConcatText({RealToText(elapsed / 1000.0), kSeconds});
  }

  // Restarts the elapsed-time timer after an item; true when the run is at rest already.
  bool AfterItem() {
    if (frontEnd.TimerPeriod() != kTimerPeriod) frontEnd.SetTimerPeriod(kTimerPeriod);
    return control.Idle();
  }

  // Company search.
  bool StartCompanySearch(bool adding) {
    auto gate = control.LockForStart();
    if (!control.Idle() || control.Closing()) return false;
    std::vector<std::pair<RowId, Text>> keptRows;
    if (adding) {
      keptRows = table.KeysSnapshot();
    } else {
      table.DeleteAllRows();
    }
    const Text kw = frontEnd.BoxText(EditBox::Keyword);
    const Text filter = frontEnd.BoxText(EditBox::Filter);
    const Text ar = frontEnd.BoxText(EditBox::Area);
    {
      std::lock_guard lock(settingsMutex);
      keyword = kw;
      filterText = filter;
      area = ar;
    }
    auto ctx = std::make_shared<RunContext>(
        control.Begin([this] { frontEnd.SetStartButtonsEnabled(false); }), BlockPauseNow());
    counters.pageCount.store(0);
    counters.totalCount.store(0);
    counters.processedCount.store(0);
    counters.filteredCount.store(0);
    counters.validCount.store(0);
    ctx->searchUrl = ConcatText({config.searchUrlPrefix, UrlEncode(kw), "&area=", UrlEncode(ar)});
    ctx->filterText = filter;
    ctx->adding = adding;
    {
      std::lock_guard lock(settingsMutex);
      ctx->pages = searchPages;
    }
    for (auto& [id, key] : keptRows)
      ctx->knownKeys.insert(std::move(key));
    frontEnd.SetPanelText(9, Text(kStarting));
    frontEnd.RunPhaseChanged(RunPhase::Starting);
    if (!StartTracked([this, ctx] { RunCompanySearch(ctx); })) {
      control.StopRun(*ctx->run, StopActions());
    }
    return true;
  }

  void RunCompanySearch(const std::shared_ptr<RunContext>& ctx) {
    Run& run = *ctx->run;
    {
      auto gate = control.LockForItem();
      if (!control.IsCurrent(run)) return;
      startTick.store(TickCount());
    }
    const Text page = FetchPage(*ctx, ctx->searchUrl, "GET", kResultPage).text;
    {
      auto gate = control.LockForItem();
      if (!control.IsCurrent(run)) return;
      ParseSearchSummary(page, counters);
      RefreshStatus();
      const int32_t pages = counters.pageCount.load();
      // A negative count (a minus sign in the page) ends the search like one without pages.
      if (pages >= 1) {
        // Stopped (or closed) while the summary was on its way: the stop has put the window at
        // rest already, and its flag keeps the workers from starting should it come just now.
        if (run.Stop()->load()) return;
        ctx->itemCount.store(pages);
        const int32_t threads = std::min(ThreadCountSetting(), pages);
        Distribute([this, ctx](int32_t p) { CollectListPage(ctx, p); }, pages, threads, run);
        return;
      }
      control.StopRun(run, StopActions());
    }
    frontEnd.ShowMessage(Notice::NoResult, Text(kNoResult), Text(kResultTitle));
  }

  // Hands the items out. A worker that cannot be started leaves items nobody will handle, so
  // the run could never complete: it stops, as it does when its own thread cannot start.
  void Distribute(ItemHandler handler, int32_t items, int32_t threads, Run& run) {
    const Distribution distribution =
        DistributeWork(std::move(handler), items, threads, run.Stop(), Starter());
    if (!distribution.notStarted.empty()) control.StopRun(run, StopActions());
  }

  void CollectListPage(const std::shared_ptr<RunContext>& ctx, int32_t page) {
    Run& run = *ctx->run;
    if (!control.EnterItem(run)) return;
    // A page that arrived in an earlier run is handled without being fetched again.
    const bool skip = ctx->pages.skip && ctx->pages.skip(page);
    PageFetch fetched;
    if (!skip) {
      fetched = FetchItemPage(*ctx, ConcatText({ctx->searchUrl, "&p=", IntegerToText(page)}), "GET",
                              kResultPage);
    }
    // A page that is not a result page lists no company, as a page that failed lists none.
    const Text section = skip || fetched.notThePage ? Text() : CutListSection(fetched.text);
    bool complete = false;
    {
      auto gate = control.LockForItem();
      if (!control.IsCurrent(run)) {
        control.LeaveItem(run, false);
        return;
      }
      const bool atRest = AfterItem();
      ListPageContext context;
      context.counters = &counters;
      context.filterText = ctx->filterText;
      context.companyLinkMarker = config.companyLinkMarker;
      context.table = &table;
      context.refreshStatus = [this] { RefreshStatus(); };
      if (ctx->adding) {
        context.admitKey = [&ctx](const Text& key) {
          std::lock_guard lock(ctx->knownKeysMutex);
          return ctx->knownKeys.insert(key).second;
        };
      }
      if (!skip) {
        bool parsed = false;
        try {
          ParseListPage(section, context);
          parsed = true;
        } catch (...) {
          // Out of memory halfway through a page: the rows appended so far stay.
        }
        if (parsed && !fetched.outcome.Unfetched() && !fetched.notThePage && ctx->pages.arrived) {
          ctx->pages.arrived(page);
        }
      }
      // Complete when the site's total is reached, or when every page has been read: pages
      // that hold fewer companies than the total promised must not keep the run open.
      const int32_t handled = ctx->pagesHandled.fetch_add(1) + 1;
      complete =
          control.LeaveItem(run, counters.processedCount.load() >= counters.totalCount.load() ||
                                     handled >= ctx->itemCount.load());
      // Decided and done under the gate: the stop can only reach this run.
      if (atRest || complete) control.StopRun(run, StopActions());
    }
    if (complete) FinishSearch(*ctx);
  }

  void FinishSearch(const RunContext& ctx) {
    if (!control.Closing()) {
      bool go = true;
      if (frontEnd.IsTicked(CheckBox::ConfirmDetails)) {
        go = frontEnd.AskYesNo(Question::StartDetails, Text(kSearchDone), Text(kDoneTitle),
                               Owner::MainWindow);
      }
      if (go) StartDetailCollection(ctx.run->Generation());
    }
    control.FinishedCompleting();
  }

  // Detail collection. With afterGeneration, only when no other run has started since that one.
  void StartDetailCollection(std::optional<uint64_t> afterGeneration) {
    auto gate = control.LockForStart();
    if (control.Closing()) return;
    if (afterGeneration && *afterGeneration != control.Generation()) return;
    // Compact first and take the rows in one step, so that the keys, the count and the rows
    // the items address describe the same table.
    table.CompactTable();
    const auto rows = table.KeysSnapshot();
    if (rows.empty()) return;
    const int32_t n = static_cast<int32_t>(rows.size());
    auto ctx = std::make_shared<RunContext>(
        control.Begin([this] { frontEnd.SetStartButtonsEnabled(false); }), BlockPauseNow());
    ctx->rowIds.reserve(rows.size());
    ctx->companyKeys.reserve(rows.size());
    for (const auto& [id, key] : rows) {
      ctx->rowIds.push_back(id);
      ctx->companyKeys.push_back(IsBlank(key) ? Text() : key);
    }
    startTick.store(TickCount());
    counters.processedCount.store(0);
    counters.validCount.store(0);
    counters.filteredCount.store(0);
    counters.totalCount.store(n);
    frontEnd.SetPanelText(9, Text(kStarting));
    frontEnd.RunPhaseChanged(RunPhase::Starting);
    const int32_t threads = std::min(ThreadCountSetting(), n);
    Distribute([this, ctx](int32_t row) { CollectCompanyDetail(ctx, row); }, n, threads, *ctx->run);
  }

  void CollectCompanyDetail(const std::shared_ptr<RunContext>& ctx, int32_t row) {
    Run& run = *ctx->run;
    if (!control.EnterItem(run)) return;
    const RowId id = ctx->rowIds[row - 1];
    // A row that has a contact person already is not fetched again, but it is handled: it
    // counts, so the run completes when its last row is done.
    const bool skip = !table.GetCellById(id, kColumnContact).empty();
    PageFetch fetched;
    if (!skip) {
      fetched =
          FetchItemPage(*ctx, ContactPageUrl(config, ctx->companyKeys[row - 1]), {}, kContactPage);
    }
    bool complete = false;
    std::optional<ExportSnapshot> snapshot;
    {
      auto gate = control.LockForItem();
      if (!control.IsCurrent(run)) {
        control.LeaveItem(run, false);
        return;
      }
      // A page that is not the company's contact page says nothing about the company: the row
      // stays as it is, to be fetched again.
      if (!skip && !fetched.notThePage) {
        DetailContext context;
        context.counters = &counters;
        context.table = &table;
        context.isTicked = [this](CheckBox box) { return frontEnd.IsTicked(box); };
        context.unfetched = fetched.outcome.Unfetched();
        try {
          ParseCompanyDetail(fetched.text, id, context);
        } catch (...) {
          // Out of memory while reading the page: the row keeps what it had.
        }
      }
      counters.processedCount.fetch_add(1);
      RefreshStatus();
      const bool atRest = AfterItem();
      // Measured against the rows the run started with, not the table as it stands: a
      // compaction still pending from the stop before this run may drop rows this run has
      // blanked, and the run would then end before its last rows were handled.
      complete = control.LeaveItem(
          run, counters.processedCount.load() >= static_cast<int32_t>(ctx->rowIds.size()));
      if (complete) frontEnd.SetTimerPeriod(0);
      if (atRest || complete) control.StopRun(run, StopActions());
      if (complete) snapshot = SnapshotForExport();
    }
    if (complete) FinishDetail(snapshot);
  }

  // With the gate held, right after the completing stop: the stop compacts on a thread of its
  // own, and the export offered next must not see the rows the filters blanked, so compact here.
  std::optional<ExportSnapshot> SnapshotForExport() {
    if (control.Closing() || !frontEnd.IsTicked(CheckBox::ExportPrompt)) return std::nullopt;
    table.CompactTable();
    ExportSnapshot snapshot;
    snapshot.rows = table.Snapshot();
    std::lock_guard lock(settingsMutex);
    snapshot.proposedName = ProposedFileName(keyword, area, filterText);
    return snapshot;
  }

  void FinishDetail(const std::optional<ExportSnapshot>& snapshot) {
    if (snapshot && !control.Closing() &&
        frontEnd.AskYesNo(Question::Export, Text(kDetailDone), Text(kDoneTitle), Owner::None)) {
      // What the question was about, even when a newer run has filled the table meanwhile.
      ResultTable copy;
      for (const RowCells& cells : snapshot->rows) {
        copy.SetCellsById(copy.IdAt(copy.AppendRow()), kColumnSeq,
                          std::vector<Text>(cells.begin(), cells.end()));
      }
      ExportTable(copy, snapshot->proposedName);
    }
    control.FinishedCompleting();
  }

  void ExportCsv() {
    Text name;
    {
      std::lock_guard lock(settingsMutex);
      name = ProposedFileName(keyword, area, filterText);
    }
    ExportTable(table, name);
  }

  void ExportTable(const ResultTable& rows, const Text& name) {
    if (rows.RowCount() < 1) return;
    const std::optional<SaveChoice> choice = frontEnd.AskSavePath(name, DesktopFolder());
    if (!choice) return;
    // A failed write is reported, never passed off as a saved export.
    const WriteResult result =
        WriteExport(rows, choice->path, choice->format, exportEncoding.load());
    if (!result) {
      frontEnd.ShowWriteFailure(*choice, result.reason);
      return;
    }
    frontEnd.ExportWritten(*choice);
    const Text notice = ExportNotice(result);
    if (!notice.empty()) frontEnd.ShowMessage(Notice::ExportNotes, notice, Text(kExportTitle));
  }

  void RequestClose() { control.RequestClose(); }

  void ShowRestoredTable(const Text& kw, const Text& ar, const Text& filter,
                         const CounterValues& values) {
    auto gate = control.LockForStart();
    if (!control.Idle() || control.Closing()) return;
    {
      std::lock_guard lock(settingsMutex);
      keyword = kw;
      area = ar;
      filterText = filter;
    }
    counters.pageCount.store(values.pageCount);
    counters.totalCount.store(values.totalCount);
    counters.processedCount.store(values.processedCount);
    counters.filteredCount.store(values.filteredCount);
    counters.validCount.store(values.validCount);
    RefreshStatus();
  }
};

Engine::Engine(ResultTable& table, FrontEnd& frontEnd, SiteConfig config, Fetcher fetcher,
               FetchSettings fetchSettings, ThreadStarter threadStarter) {
  FetchGlobalInit();
  // Set once the state exists, before any thread that fetches is started.
  auto owner = std::make_shared<std::weak_ptr<Impl>>();
  if (!fetcher) {
    fetcher = MakeFetcher(fetchSettings, [owner] {
      const std::shared_ptr<Impl> impl = owner->lock();
      // A stop or a close; a completion that is merely due does not cut pages in flight short.
      return !impl || impl->control.CurrentRunStopped();
    });
  }
  if (!threadStarter) threadStarter = DetachedThreadStarter();
  impl_ = std::make_shared<Impl>(table, frontEnd, std::move(config), std::move(fetcher),
                                 std::move(threadStarter));
  *owner = impl_;
}

Engine::~Engine() {
  impl_->RequestClose();
  impl_->WaitForQuiet(std::chrono::hours(24 * 365));
  // The last threads may still be letting go of their reference.
  while (impl_.use_count() > 1)
    std::this_thread::yield();
}

bool Engine::StartCompanySearch() {
  return impl_->StartCompanySearch(false);
}
void Engine::AddCompanySearch() {
  impl_->StartCompanySearch(true);
}
void Engine::StartDetailCollection() {
  impl_->StartDetailCollection(std::nullopt);
}
void Engine::SetBlockPause(BlockPauseSettings settings) {
  std::lock_guard lock(impl_->settingsMutex);
  impl_->blockPause = settings;
}
void Engine::SetSearchPages(SearchPages pages) {
  std::lock_guard lock(impl_->settingsMutex);
  impl_->searchPages = std::move(pages);
}
void Engine::StopRun() {
  impl_->StopRun();
}
void Engine::DeleteAllRows() {
  impl_->table.DeleteAllRows();
}
void Engine::ClearDetails() {
  impl_->table.ClearDetails();
}
void Engine::ExportCsv() {
  impl_->ExportCsv();
}

void Engine::OpenCompanyPage() {
  // By the id of the row the list shows selected, not by its position: after a compaction the
  // list may not have caught up yet, and its position would name another company.
  const RowId id = impl_->frontEnd.SelectedRowId();
  if (id == 0 || impl_->table.IndexOf(id) < 0) return;
  const Text url = ContactPageUrl(impl_->config, impl_->table.GetCellById(id, kColumnId));
  impl_->frontEnd.OpenUrl(AnsiToUtf8(url));
}

void Engine::ShowRestoredTable(const Text& keyword, const Text& area, const Text& filterText,
                               const CounterValues& counters) {
  impl_->ShowRestoredTable(keyword, area, filterText, counters);
}

void Engine::SetTimeoutSeconds(int seconds) {
  impl_->timeoutSeconds.store(seconds);
}
void Engine::RequestClose() {
  impl_->RequestClose();
}
void Engine::RefreshStatus() {
  impl_->RefreshStatus();
}
Text Engine::ElapsedText() const {
  return impl_->ElapsedText();
}
CounterValues Engine::Counters() const {
  return impl_->counters.Values();
}
bool Engine::Idle() const {
  return impl_->control.Idle();
}
bool Engine::WaitForQuiet(std::chrono::milliseconds timeout) {
  return impl_->WaitForQuiet(timeout);
}
const SiteConfig& Engine::Config() const {
  return impl_->config;
}
void Engine::SetExportEncoding(CsvEncoding encoding) {
  impl_->exportEncoding.store(encoding);
}
FailureTally& Engine::Failures() {
  return impl_->failures;
}

}  // namespace qorvex
