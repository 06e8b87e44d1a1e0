#include "cli/harvest.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "cli/cli_front_end.h"
#include "cli/platform.h"
#include "cli/progress.h"
#include "collect/engine.h"
#include "collect/failure_tally.h"
#include "results/csv.h"
#include "results/journal.h"
#include "results/result_table.h"
#include "text/codepage.h"

namespace qorvex::cli {
namespace {

constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);

void AddCounters(CounterValues& sum, const CounterValues& c) {
  sum.pageCount += c.pageCount;
  sum.totalCount += c.totalCount;
  sum.processedCount += c.processedCount;
  sum.filteredCount += c.filteredCount;
  sum.validCount += c.validCount;
}

std::string Describe(const BatchLine& line) {
  return line.area.empty() ? line.keyword : line.keyword + " " + line.area;
}

}  // namespace

std::vector<BatchLine> ParseKeywordLines(const std::string& text) {
  std::vector<BatchLine> lines;
  std::string_view rest = text;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const size_t tab = line.find('\t');
    BatchLine entry;
    entry.keyword = std::string(line.substr(0, tab));
    if (tab != std::string_view::npos) entry.area = std::string(line.substr(tab + 1));
    lines.push_back(std::move(entry));
  }
  return lines;
}

int RunHarvest(const CliOptions& options, const std::function<bool()>& interrupted) {
  std::vector<BatchLine> lines;
  if (options.keywordsFile.empty()) {
    lines.push_back(BatchLine{options.keyword, options.area});
  } else {
    std::ifstream in(options.keywordsFile, std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "qorvex-cli: cannot read %s\n", options.keywordsFile.c_str());
      return kExitFailure;
    }
    lines = ParseKeywordLines(content.str());
    if (lines.empty()) {
      std::fprintf(stderr, "qorvex-cli: %s holds no keyword\n", options.keywordsFile.c_str());
      return kExitFailure;
    }
  }

  ResultTable table;
  std::unique_ptr<Journal> journal;
  if (!options.journal.empty()) {
    JournalOpenResult opened = Journal::Open(options.journal);
    if (!opened.journal) {
      std::fprintf(stderr, "qorvex-cli: %s\n", opened.message.c_str());
      return kExitFailure;
    }
    journal = std::move(opened.journal);
    journal->Attach(table, true);
    if (!journal->Created() && !options.quiet) {
      std::fprintf(stderr, "qorvex-cli: resuming %s: %d rows\n", options.journal.c_str(),
                   table.RowCount());
    }
  }

  const SiteConfig config = SiteConfigFrom(options);
  ProgressLine progress(!options.quiet && StderrIsTerminal());
  CounterValues sum;
  FailureCounts failed;
  bool incomplete = false;
  const int count = static_cast<int>(lines.size());
  for (int i = 0; i < count && !interrupted(); ++i) {
    const BatchLine& line = lines[i];
    const std::string place = "[" + std::to_string(i + 1) + "/" + std::to_string(count) + "] ";
    const SearchKey key{Utf8ToAnsi(line.keyword), Utf8ToAnsi(line.area),
                        Utf8ToAnsi(options.exclude)};
    // A search the journal does not know is run as one it saw started.
    const SearchProgress before = journal ? journal->Progress(key).value_or(SearchProgress::Started)
                                          : SearchProgress::Started;
    if (before == SearchProgress::DetailsDone) {
      if (!options.quiet) {
        std::fprintf(stderr, "qorvex-cli: %s%s: finished before, skipped\n", place.c_str(),
                     Describe(line).c_str());
      }
      continue;
    }
    if (!options.quiet) {
      std::fprintf(stderr, "qorvex-cli: %s%s\n", place.c_str(), Describe(line).c_str());
    }

    // The search stops at its completion instead of chaining on by itself, so that its end is
    // recorded before the details begin.
    CliOptions lineOptions = options;
    lineOptions.keyword = line.keyword;
    lineOptions.area = line.area;
    lineOptions.companiesOnly = true;
    CliFrontEnd frontEnd(lineOptions);
    Engine engine(table, frontEnd, config, {}, options.fetch);
    engine.SetExportEncoding(options.encoding);
    engine.SetTimeoutSeconds(TimeoutFromBox(options.timeoutText));
    const std::string lead = place + Describe(line) + "  ";
    auto waitForQuiet = [&] {
      bool quiet = false;
      while (!quiet) {
        // The stop button, pressed again whenever a late item restarts a run.
        if (interrupted() && !engine.Idle()) engine.StopRun();
        quiet = engine.WaitForQuiet(kRedrawPeriod);
        if (frontEnd.TimerPeriod() != 0) frontEnd.SetPanelText(9, engine.ElapsedText());
        progress.Draw(frontEnd.Panels(), lead);
      }
    };
    auto stopIfRunning = [&] {
      if (engine.Idle()) return;
      engine.StopRun();
      waitForQuiet();
    };

    bool searched = before == SearchProgress::SearchDone;
    if (!searched) {
      if (journal) journal->SetProgress(key, SearchProgress::Started);
      // Companies already in the table, from this search's interrupted run or from another
      // keyword, are not added again.
      engine.AddCompanySearch();
      waitForQuiet();
      const RunOutcome outcome = frontEnd.Outcome();
      searched = outcome.noResult || outcome.detailsQuestions > 0;
      if (!searched) incomplete = true;
      stopIfRunning();
      // Every page's rows are in the table (and queued for the journal) once the engine is
      // quiet, so the mark cannot overtake them.
      if (searched && journal) journal->SetProgress(key, SearchProgress::SearchDone);
    }
    if (!options.companiesOnly && table.RowCount() > 0 && !interrupted()) {
      const int exportQuestions = frontEnd.Outcome().exportQuestions;
      engine.StartDetailCollection();
      waitForQuiet();
      const bool completed = frontEnd.Outcome().exportQuestions > exportQuestions;
      if (!completed) incomplete = true;
      stopIfRunning();
      if (completed && searched && journal) {
        journal->SetProgress(key, SearchProgress::DetailsDone);
      }
    } else if (searched && journal) {
      journal->SetProgress(key, SearchProgress::DetailsDone);
    }
    AddCounters(sum, engine.Counters());
    const FailureCounts lineFailures = engine.Failures().Counts();
    for (size_t k = 0; k < failed.byKind.size(); ++k)
      failed.byKind[k] += lineFailures.byKind[k];
  }

  // The export, by the core as the window does it, named as a run of the first line would be.
  CliOptions exportOptions = options;
  if (exportOptions.output.empty()) {
    exportOptions.output = SafeFileName(AnsiToUtf8(ProposedFileName(
        Utf8ToAnsi(lines[0].keyword), Utf8ToAnsi(lines[0].area), Utf8ToAnsi(options.exclude))));
  }
  CliFrontEnd exportFrontEnd(exportOptions);
  {
    Engine engine(table, exportFrontEnd, config);
    engine.SetExportEncoding(options.encoding);
    // Rows the filters blanked go, as every stop would have removed them.
    table.CompactTable();
    engine.ExportCsv();
    engine.WaitForQuiet(std::chrono::hours(1));
  }
  progress.Clear();

  std::string journalError;
  if (journal) {
    journal->Detach();
    if (!journal->Flush()) journalError = journal->WriteError();
  }

  std::fprintf(stderr, "%s\n", SummaryLine(sum).c_str());
  if (const std::string line = FailureLine(failed); !line.empty()) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  const bool wasInterrupted = interrupted();
  if (incomplete && !wasInterrupted) {
    std::fputs(
        "qorvex-cli: warning: the run did not complete by itself; it was stopped and the rows "
        "collected were kept\n",
        stderr);
  }
  if (!journalError.empty()) {
    std::fprintf(stderr, "qorvex-cli: warning: the journal %s could not be written: %s\n",
                 options.journal.c_str(), journalError.c_str());
  }
  return ReportExport(exportFrontEnd.Outcome(), wasInterrupted);
}

}  // namespace qorvex::cli
