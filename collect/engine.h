// The collection core: the shared run state, the two runs from start to completion, stopping,
// the status summary and the export, driven by a front end. No GUI code here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "collect/block_guard.h"
#include "collect/failure_tally.h"
#include "collect/front_end.h"
#include "collect/partitioner.h"
#include "fetch/fetcher.h"
#include "results/csv.h"
#include "results/result_table.h"
#include "text/text.h"

namespace qorvex {

/// The directory site. Defaults point at the bundled sample site on 127.0.0.1:8360.
struct SiteConfig {
  Text searchUrlPrefix = "http://127.0.0.1:8360/scom?kw=";  // ends in "/scom?kw="
  Text companyPageBase = "http://127.0.0.1:8360/";          // ends in "/"
  Text companyLinkMarker = "127.0.0.1:8360/";               // company-pages host and "/"
};

/// Fetches a page: (url, verb, timeoutSeconds) -> the body and why it failed, if it did.
/// TimedFetchOutcome by default; tests may give a fake.
using Fetcher = std::function<FetchOutcome(const Text& url, const Text& verb, int timeoutSeconds)>;

/// A copy of the counters at one moment.
struct CounterValues {
  int32_t pageCount = 0;
  int32_t totalCount = 0;
  int32_t processedCount = 0;
  int32_t filteredCount = 0;
  int32_t validCount = 0;
};

/// The thread box's rule: the text to write into the box, or nothing to leave it as it is.
std::optional<Text> ThreadBoxCorrection(std::string_view boxText);
/// The timeout box's rule: ToInteger(ToNumber(text)), held at 999 seconds at most (what three
/// typed digits reach) when a pasted text such as "1e9" reads as more.
int TimeoutFromBox(std::string_view boxText);
/// The contact page address of a company key.
Text ContactPageUrl(const SiteConfig& config, std::string_view companyKey);

/// The result pages of the company searches started from now on: which to leave out because
/// they arrived before, and who hears of each page that arrives. Both are called on worker
/// threads; arrived under the run's item lock, right after the page's rows were appended, so
/// that whatever records it does so after those rows.
struct SearchPages {
  std::function<bool(int32_t page)> skip;
  std::function<void(int32_t page)> arrived;
};

class Engine {
 public:
  /// The table and the front end must outlive the engine. Without a fetcher the engine fetches
  /// with MakeFetcher(fetchSettings), whose waits end when the current run is stopped.
  /// threadStarter starts every thread the engine needs (detached threads by default); a start
  /// it refuses is handled like a thread the system could not create.
  Engine(ResultTable& table, FrontEnd& frontEnd, SiteConfig config = {}, Fetcher fetcher = {},
         FetchSettings fetchSettings = {}, ThreadStarter threadStarter = {});
  /// Waits for every thread the engine started (bounded by the fetch limits).
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The window's events.
  /// True when a search began (false while a run is under way or the engine is closing). A
  /// search that began may have ended already when this returns.
  bool StartCompanySearch();
  /// A company search that keeps the table's rows and appends only companies whose ID is not
  /// in the table yet (nor appended earlier in this search): what resuming a harvest, or adding
  /// a keyword to it, needs.
  void AddCompanySearch();
  void StartDetailCollection();
  /// Applies to the company searches started after the call.
  void SetSearchPages(SearchPages pages);
  /// When a run pauses for a site that refuses its pages, and how long it waits before trying
  /// again; applies to the runs started after the call.
  void SetBlockPause(BlockPauseSettings settings);
  void StopRun();
  void DeleteAllRows();
  void ClearDetails();
  /// Asks for a path and format and writes the table; does nothing for an empty table.
  void ExportCsv();
  void OpenCompanyPage();
  /// A table brought back from an earlier session: takes the settings its searches stand for
  /// (they name the export and fill the status bar) and counters that describe it, and shows
  /// them. The next start replaces both. Does nothing unless at rest.
  void ShowRestoredTable(const Text& keyword, const Text& area, const Text& filterText,
                         const CounterValues& counters);
  /// The timeout rule's result, taken at once (also during a run). It is 10, the timeout box's
  /// default, until the front end first sets it.
  void SetTimeoutSeconds(int seconds);
  /// The close request: stops every run's workers after their current item.
  void RequestClose();

  /// Rewrites status panels 0 to 8 from the settings, counters and state.
  void RefreshStatus();
  /// Panel 9's text for the current moment: "12.345秒".
  Text ElapsedText() const;

  CounterValues Counters() const;
  bool Idle() const;
  /// Waits until no thread started by the engine is alive; false when the timeout passed first.
  bool WaitForQuiet(std::chrono::milliseconds timeout);

  const SiteConfig& Config() const;
  void SetExportEncoding(CsvEncoding encoding);
  /// Every fetch the runs made that gave no page, by kind; never cleared by the engine.
  FailureTally& Failures();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qorvex
