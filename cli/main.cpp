// qorvex-cli: the company search chained into detail collection and the CSV export, without a
// window. Standard output carries only the path written; everything else goes to standard error.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_front_end.h"
#include "cli/cli_texts.h"
#include "cli/harvest.h"
#include "cli/options.h"
#include "cli/platform.h"
#include "cli/progress.h"
#include "collect/engine.h"
#include "collect/failure_tally.h"
#include "fetch/fetcher.h"
#include "results/result_table.h"
#include "shell/bundled_site.h"
#include "shell/failure_report.h"

namespace qorvex::cli {
namespace {

constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);

int Run(const CliOptions& options) {
  CliFrontEnd frontEnd(options);
  ResultTable table;
  ProgressLine progress(!options.quiet && StderrIsTerminal());
  CounterValues counters;
  FailureCounts failureCounts;
  std::vector<FailedFetch> failures;
  bool incomplete = false;
  bool interrupted = false;
  {
    Engine engine(table, frontEnd, SiteConfigFrom(options), {}, options.fetch);
    engine.SetExportEncoding(options.encoding);
    engine.SetTimeoutSeconds(TimeoutFromBox(options.timeoutText));
    if (!options.failuresFile.empty()) engine.Failures().KeepFailures();

    // What the window's timer and repaint do: the running time into the last panel, then draw.
    // An interruption is the stop button, pressed again whenever a late item restarts a run.
    auto waitForQuiet = [&] {
      bool quiet = false;
      while (!quiet) {
        if (Interrupted() && !engine.Idle()) engine.StopRun();
        quiet = engine.WaitForQuiet(kRedrawPeriod);
        if (frontEnd.TimerPeriod() != 0) frontEnd.SetPanelText(9, engine.ElapsedText());
        progress.Draw(frontEnd.Panels());
      }
    };
    auto settle = [&] {
      waitForQuiet();
      while (Interrupted() && !engine.Idle())
        waitForQuiet();
    };

    engine.StartCompanySearch();
    settle();

    const RunOutcome outcome = frontEnd.Outcome();
    if (Interrupted()) {
      // At rest after the stop, so the table is compacted: what the window exports after 停止.
      interrupted = true;
      engine.ExportCsv();
      waitForQuiet();
    } else if (!outcome.noResult && table.RowCount() > 0) {
      // A run that does not complete by itself would leave the window waiting for its stop
      // button. Do what its user would do: stop, go on to the details when only the search had
      // started, and export what there is.
      const bool completed =
          options.companiesOnly ? outcome.detailsQuestions > 0 : outcome.exportQuestions > 0;
      if (!completed) {
        incomplete = true;
        if (!engine.Idle()) {
          engine.StopRun();
          settle();
        }
        // A site that refuses the search's pages would refuse the contact pages too.
        if (!options.companiesOnly && outcome.starts == 1 && table.RowCount() > 0 &&
            !Interrupted() && !frontEnd.Outcome().refusing) {
          engine.StartDetailCollection();
          settle();
          if (!engine.Idle()) {
            engine.StopRun();
            settle();
          }
        }
      }
      interrupted = Interrupted();
      // At rest, so the table is compacted: exactly the rows the window would export.
      engine.ExportCsv();
      waitForQuiet();
    }
    counters = engine.Counters();
    failureCounts = engine.Failures().Counts();
    failures = engine.Failures().Failures();
  }
  progress.Clear();

  const RunOutcome outcome = frontEnd.Outcome();
  std::fprintf(stderr, "%s\n", SummaryLine(counters).c_str());
  if (const std::string line = FailureLine(failureCounts); !line.empty()) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  bool failuresWritten = true;
  if (!options.failuresFile.empty()) {
    if (const std::string reason = WriteFailureList(options.failuresFile, failures);
        !reason.empty()) {
      std::fprintf(stderr, Messages().cannotWrite, options.failuresFile.c_str(), reason.c_str());
      failuresWritten = false;
    }
  }
  if (outcome.refusing && !interrupted) {
    std::fprintf(stderr, Messages().refused, outcome.refusingText.c_str());
  } else if (incomplete && !interrupted) {
    std::fputs(Messages().notCompleted, stderr);
  }
  if (!interrupted && failureCounts.SiteUnreachable()) {
    std::fprintf(stderr, "无法连接站点：%s\n", failureCounts.firstSearchReason.c_str());
    return kExitFailure;
  }
  return ReportExport(outcome, interrupted, failuresWritten, outcome.refusing && !interrupted);
}

}  // namespace
}  // namespace qorvex::cli

int main(int argc, char** argv) {
  using namespace qorvex::cli;
  PrepareConsole();
  const bool chinese = MessagesInChinese();
  const ParseResult parsed = ParseOptions(ProgramArguments(argc, argv), chinese);
  switch (parsed.outcome) {
    case ParseOutcome::Help:
      std::fputs(UsageText(chinese).c_str(), stdout);
      return kExitWritten;
    case ParseOutcome::Version:
      std::printf("qorvex-cli %s\n", QORVEX_VERSION);
      return kExitWritten;
    case ParseOutcome::UsageError:
      std::fprintf(stderr, "qorvex-cli: %s\n", parsed.error.c_str());
      std::fputs(Messages().tryHelp, stderr);
      return kExitUsage;
    case ParseOutcome::Run:
      break;
  }
  std::string siteFileError;
  const std::optional<CliOptions> withSiteFile =
      WithSiteFile(parsed.options, qorvex::SiteFilePlaces::ForThisProgram(), siteFileError);
  if (!withSiteFile) {
    std::fprintf(stderr, "qorvex-cli: %s\n", siteFileError.c_str());
    return kExitUsage;
  }
  const CliOptions& options = *withSiteFile;
  // Nothing is fetched before the file's place is known to take it.
  for (const std::string& path : {OutputPath(options), options.failuresFile}) {
    if (path.empty()) continue;
    if (SameFile(path, options.journal)) {
      std::fprintf(stderr, Messages().outputIsJournal, path.c_str(), options.journal.c_str());
      std::fputs(Messages().tryHelp, stderr);
      return kExitUsage;
    }
    if (IsJournalCompanion(path, parsed.options.journal)) {
      std::fprintf(stderr, Messages().outputIsJournalLog, path.c_str(),
                   parsed.options.journal.c_str());
      std::fputs(Messages().tryHelp, stderr);
      return kExitUsage;
    }
    if (const std::string problem = OutputPathProblem(path); !problem.empty()) {
      std::fprintf(stderr, Messages().cannotWrite, path.c_str(), problem.c_str());
      return kExitUsage;
    }
  }
  CatchInterruptions();
  qorvex::FetchGlobalInit();
  // Without a site of the user's own, the sample site that comes with the program stands in,
  // and the user is told that its data is made up.
  CliOptions run = options;
  qorvex::SiteConfig bundledSite;
  const std::unique_ptr<qorvex::BundledSite> bundled =
      qorvex::StandInForMissingSite(qorvex::NamesASite(options), bundledSite);
  if (bundled) {
    run.searchUrl = bundledSite.searchUrlPrefix;  // ASCII: the same in UTF-8
    run.companyBase = bundledSite.companyPageBase;
    run.linkMarker = bundledSite.companyLinkMarker;
    std::fprintf(stderr, "qorvex-cli: %s\n", qorvex::BundledSiteNotice(chinese).c_str());
  }
  if (!run.journal.empty() || !run.keywordsFile.empty()) return RunHarvest(run, Interrupted);
  return Run(run);
}
