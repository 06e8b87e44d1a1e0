#include "cli/harvest.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/cli_front_end.h"
#include "cli/cli_texts.h"
#include "cli/platform.h"
#include "cli/progress.h"
#include "collect/engine.h"
#include "collect/failure_tally.h"
#include "collect/front_options.h"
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

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// How a setting is spelled on the command line, for messages.
std::string OptionOfSetting(const std::string& name) {
  if (name == "swap") return "--no-swap (swap)";
  if (name == "strong-mobile") return "--no-strong-mobile (strong-mobile)";
  return "--" + name;
}

// The settings that shape the details only, as opposed to the site's.
bool IsDetailSetting(const std::string& name) {
  return name == "require" || name == "swap" || name == "strong-mobile";
}

// Why a resume would mix rows made differently, or empty when it would not: the settings that
// differ and the searches whose exclusion word differs. Settings the journal does not hold (a
// new file, or one from before they were recorded) are not compared.
std::string ResumeDifference(const Journal& journal, const CliOptions& options,
                             const std::vector<BatchLine>& lines) {
  std::string differences;
  const auto add = [&](const std::string& difference) { differences += "\n  " + difference; };
  const std::map<std::string, std::string> recorded = journal.Settings();
  for (const auto& [name, value] : RowShapingSettings(options)) {
    // A companies-only run collects no details, so the detail filters do not touch its rows.
    if (options.companiesOnly && IsDetailSetting(name)) continue;
    const auto it = recorded.find(name);
    if (it != recorded.end() && it->second != value) {
      add(OptionOfSetting(name) + ": the journal's rows were made with " + Quoted(it->second) +
          ", this command has " + Quoted(value));
    }
  }
  const Text filter = Utf8ToAnsi(options.exclude);
  const std::map<SearchKey, SearchProgress> searches = journal.Searches();
  for (const BatchLine& line : lines) {
    const Text keyword = Utf8ToAnsi(line.keyword);
    const Text area = Utf8ToAnsi(line.area);
    for (const auto& [key, progress] : searches) {
      if (key.keyword == keyword && key.area == area && key.filter != filter) {
        add("-x/--exclude: the search " + Quoted(Describe(line)) +
            " was made with the exclusion word " + Quoted(AnsiToUtf8(key.filter)) +
            ", this command has " + Quoted(options.exclude));
      }
    }
  }
  return differences;
}

// Why a command would mix its rows with those of a journal of the first format, or empty when
// it would not. That format recorded neither the site nor the detail filters that made its rows,
// so nothing can be compared: the command may fetch nothing (every one of its searches finished
// there, details included unless it collects none) and may ask for no detail filter but the
// defaults, which the rows might not meet. The site options do not matter when nothing is
// fetched.
std::string FirstFormatDifference(const Journal& journal, const CliOptions& options,
                                  const std::vector<BatchLine>& lines) {
  std::string differences;
  const auto add = [&](const std::string& difference) { differences += "\n  " + difference; };
  const Text filter = Utf8ToAnsi(options.exclude);
  for (const BatchLine& line : lines) {
    const std::optional<SearchProgress> progress =
        journal.Progress(SearchKey{Utf8ToAnsi(line.keyword), Utf8ToAnsi(line.area), filter});
    const bool finished = progress == SearchProgress::DetailsDone ||
                          (options.companiesOnly && progress == SearchProgress::SearchDone);
    if (finished) continue;
    std::string search = Quoted(Describe(line));
    if (!options.exclude.empty()) search += " with -x " + Quoted(options.exclude);
    add("the search " + search + (progress ? " is not finished there" : " is not in the journal") +
        ": it would fetch rows from a site the journal cannot name");
  }
  if (!options.companiesOnly) {
    const std::map<std::string, std::string> defaults = RowShapingSettings(CliOptions());
    for (const auto& [name, value] : RowShapingSettings(options)) {
      if (!IsDetailSetting(name) || defaults.at(name) == value) continue;
      add(OptionOfSetting(name) + ": the journal cannot tell whether its rows were made with " +
          Quoted(value));
    }
  }
  return differences;
}

}  // namespace

KeywordFileText DecodeKeywordFile(const std::string& bytes) {
  KeywordFileText result;
  std::string_view text = bytes;
  const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
  if (bom) text.remove_prefix(3);
  if (IsUtf8(text)) {
    result.utf8 = std::string(text);
  } else if (!bom && text.find('\0') == std::string_view::npos &&
             Utf8ToAnsi(AnsiToUtf8(text)) == text && IsUtf8(AnsiToUtf8(text)) &&
             AnsiToUtf8(text).find("\xEF\xBF\xBD") == std::string::npos) {
    // Every byte pair a GBK character, and back to the same bytes: a file saved as "ANSI".
    result.utf8 = AnsiToUtf8(text);
  } else {
    // The first line that is not UTF-8, to point at.
    size_t lineNumber = 1;
    std::string_view rest = text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      if (!IsUtf8(rest.substr(0, end))) break;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      ++lineNumber;
    }
    result.problem = "line " + std::to_string(lineNumber) +
                     ": the file is neither UTF-8 nor GBK text (save it as UTF-8)";
    return result;
  }
  size_t lineNumber = 0;
  std::string_view rest = result.utf8;
  while (!rest.empty()) {
    ++lineNumber;
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string named;
    for (const std::string_view part :
         {line.substr(0, line.find('\t')), line.find('\t') == std::string_view::npos
                                               ? std::string_view()
                                               : line.substr(line.find('\t') + 1)}) {
      const std::string uncarried = UncarriedCharacters(part);
      if (!uncarried.empty()) named += (named.empty() ? "" : ", ") + uncarried;
    }
    if (!named.empty()) {
      result.problem = "line " + std::to_string(lineNumber) +
                       " holds characters the site's code page (GBK) cannot carry: " + named;
      result.utf8.clear();
      return result;
    }
  }
  return result;
}

std::map<std::string, std::string> RowShapingSettings(const CliOptions& options) {
  const SiteConfig config = SiteConfigFrom(options);
  std::string required;
  for (const auto& [name, box] : std::initializer_list<std::pair<const char*, CheckBox>>{
           {"contact", CheckBox::RequireContact},
           {"mobile", CheckBox::RequireMobile},
           {"phone", CheckBox::RequirePhone},
           {"fax", CheckBox::RequireFax},
           {"email", CheckBox::RequireEmail},
           {"qq", CheckBox::RequireQQ},
           {"address", CheckBox::RequireAddress}}) {
    if (options.required.count(box) == 0) continue;
    if (!required.empty()) required += ",";
    required += name;
  }
  // The site under the names the windows' journals use too.
  std::map<std::string, std::string> settings = SiteAsSettings(config);
  settings["require"] = required.empty() ? "none" : required;
  settings["swap"] = options.numberSwap ? "on" : "off";
  settings["strong-mobile"] = options.strongMobile ? "on" : "off";
  return settings;
}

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
      std::fprintf(stderr, Messages().cannotRead, options.keywordsFile.c_str());
      return kExitFailure;
    }
    const KeywordFileText decoded = DecodeKeywordFile(content.str());
    if (!decoded.problem.empty()) {
      std::fprintf(stderr, "qorvex-cli: %s: %s\n", options.keywordsFile.c_str(),
                   decoded.problem.c_str());
      return kExitUsage;
    }
    lines = ParseKeywordLines(decoded.utf8);
    if (lines.empty()) {
      std::fprintf(stderr, Messages().noKeyword, options.keywordsFile.c_str());
      return kExitFailure;
    }
  }

  ResultTable table;
  std::unique_ptr<Journal> journal;
  if (!options.journal.empty()) {
    JournalOpenResult opened = Journal::Open(options.journal);
    if (!opened.journal) {
      std::fprintf(stderr, "qorvex-cli: %s\n", opened.message.c_str());
      if (opened.error == JournalError::InUse) {
        std::fputs(Messages().journalInUse, stderr);
      }
      return kExitFailure;
    }
    journal = std::move(opened.journal);
    const bool firstFormat = journal->RowsFromFirstFormat();
    if (const std::string difference =
            firstFormat ? FirstFormatDifference(*journal, options, lines) : std::string();
        !difference.empty()) {
      std::fprintf(stderr, Messages().firstFormatMix, options.journal.c_str(), difference.c_str());
      return kExitFailure;
    }
    if (const std::string difference = ResumeDifference(*journal, options, lines);
        !difference.empty()) {
      std::fprintf(stderr, Messages().resumeMix, options.journal.c_str(), difference.c_str());
      return kExitFailure;
    }
    // What shapes the rows from now on, recorded once. Not over rows of the first format: the
    // settings of this command are not those that made them, and nothing is fetched for them.
    const std::map<std::string, std::string> recorded = journal->Settings();
    for (const auto& [name, value] : RowShapingSettings(options)) {
      // The detail filters are recorded by the first run that collects details.
      if (firstFormat || (options.companiesOnly && IsDetailSetting(name))) continue;
      if (recorded.count(name) == 0) journal->SetSetting(name, value);
    }
    // Told once, from the journal's thread, while the run goes on in memory.
    journal->SetStateListener(
        [path = options.journal, told = std::make_shared<std::atomic<bool>>(false)](
            bool behind, const std::string& reason) {
          if (behind && !told->exchange(true)) {
            std::fprintf(stderr, Messages().journalCannotWrite, path.c_str(), reason.c_str());
          }
        });
    journal->Attach(table, true);
    if (!journal->Created() && !options.quiet) {
      std::fprintf(stderr, Messages().resuming, options.journal.c_str(), table.RowCount());
    }
  }

  const SiteConfig config = SiteConfigFrom(options);
  ProgressLine progress(!options.quiet && StderrIsTerminal());
  CounterValues sum;
  FailureCounts failed;
  bool incomplete = false;
  // Why fetching stopped for a site that refused the pages (UTF-8), or empty.
  std::string refused;
  const int count = static_cast<int>(lines.size());
  for (int i = 0; i < count && !interrupted() && refused.empty(); ++i) {
    const BatchLine& line = lines[i];
    const std::string place = "[" + std::to_string(i + 1) + "/" + std::to_string(count) + "] ";
    const SearchKey key{Utf8ToAnsi(line.keyword), Utf8ToAnsi(line.area),
                        Utf8ToAnsi(options.exclude)};
    // A search the journal does not know is run as one it saw started.
    const SearchProgress before = journal ? journal->Progress(key).value_or(SearchProgress::Started)
                                          : SearchProgress::Started;
    // A companies-only harvest is finished with its search; the full one once the details of
    // every row have been fetched as well.
    const bool finished = before == SearchProgress::DetailsDone ||
                          (options.companiesOnly && before == SearchProgress::SearchDone);
    if (finished) {
      if (!options.quiet) {
        std::fprintf(stderr, Messages().finishedBefore, place.c_str(), Describe(line).c_str());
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
      // Result pages that arrived in an earlier run are not fetched again; each that arrives
      // now is recorded after its rows.
      auto arrived = std::make_shared<std::set<int32_t>>();
      if (journal) *arrived = journal->ArrivedPages(key);
      auto arrivedMutex = std::make_shared<std::mutex>();
      SearchPages pages;
      pages.skip = [arrived, arrivedMutex](int32_t page) {
        std::lock_guard lock(*arrivedMutex);
        return arrived->count(page) > 0;
      };
      pages.arrived = [arrived, arrivedMutex, key, journal = journal.get()](int32_t page) {
        {
          std::lock_guard lock(*arrivedMutex);
          arrived->insert(page);
        }
        if (journal) journal->PageArrived(key, page);
      };
      engine.SetSearchPages(std::move(pages));
      // Companies already in the table, from this search's interrupted run or from another
      // keyword, are not added again.
      engine.AddCompanySearch();
      waitForQuiet();
      const RunOutcome outcome = frontEnd.Outcome();
      stopIfRunning();
      // Finished only when the summary and every result page arrived, in this run or before:
      // a page that failed leaves the search to be taken up again by the next run.
      const int32_t pageCount = engine.Counters().pageCount;
      bool allPages = engine.Failures().Counts().searchFailed == 0;
      if (!allPages && outcome.detailsQuestions > 0) {
        std::lock_guard lock(*arrivedMutex);
        allPages = true;
        for (int32_t p = 1; p <= pageCount && allPages; ++p)
          allPages = arrived->count(p) > 0;
      }
      if (!outcome.noResult && outcome.detailsQuestions == 0) incomplete = true;
      if (outcome.refusing) refused = outcome.refusingText;
      searched = (outcome.noResult || outcome.detailsQuestions > 0) && allPages;
      // Every page's rows are in the table (and queued for the journal) once the engine is
      // quiet, so the mark cannot overtake them.
      if (searched && journal) journal->SetProgress(key, SearchProgress::SearchDone);
    }
    if (!options.companiesOnly && table.RowCount() > 0 && !interrupted() && refused.empty()) {
      const int exportQuestions = frontEnd.Outcome().exportQuestions;
      const int64_t failedBefore = engine.Failures().Counts().Total();
      engine.StartDetailCollection();
      waitForQuiet();
      const bool completed = frontEnd.Outcome().exportQuestions > exportQuestions;
      // A contact page that failed leaves its row to the next run's details.
      const bool allContacts = engine.Failures().Counts().Total() == failedBefore;
      if (!completed) incomplete = true;
      if (frontEnd.Outcome().refusing) refused = frontEnd.Outcome().refusingText;
      stopIfRunning();
      if (completed && allContacts && searched && journal) {
        journal->SetProgress(key, SearchProgress::DetailsDone);
      }
    } else if (searched && journal && !options.companiesOnly && !interrupted() && refused.empty()) {
      // No row to collect details for (the table is empty).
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
    exportOptions.keyword = lines[0].keyword;
    exportOptions.area = lines[0].area;
    exportOptions.output = OutputPath(exportOptions);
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
    // A journal still behind gets a few more tries before the process lets it go.
    bool flushed = journal->Flush();
    for (int attempt = 0; attempt < 3 && !flushed; ++attempt) {
      std::this_thread::sleep_for(Journal::kRetryPeriod);
      flushed = journal->Flush();
    }
    if (!flushed) journalError = journal->WriteError();
  }

  std::fprintf(stderr, "%s\n", SummaryLine(sum).c_str());
  if (const std::string line = FailureLine(failed); !line.empty()) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  const bool wasInterrupted = interrupted();
  if (!refused.empty() && !wasInterrupted) {
    std::fprintf(stderr, Messages().refused, refused.c_str());
  } else if (incomplete && !wasInterrupted) {
    std::fputs(Messages().notCompleted, stderr);
  }
  if (!journalError.empty()) {
    std::fprintf(stderr, Messages().journalBehind, options.journal.c_str(), journalError.c_str());
  }
  return ReportExport(exportFrontEnd.Outcome(), wasInterrupted, true,
                      !refused.empty() && !wasInterrupted);
}

}  // namespace qorvex::cli
