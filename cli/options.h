// The command line of qorvex-cli: what a run is asked to do, parsed without side effects so that
// every rule can be tested on its own.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "collect/engine.h"
#include "collect/front_end.h"
#include "collect/front_options.h"
#include "results/csv.h"
#include "results/export.h"
#include "shell/site_file.h"

namespace qorvex::cli {

/// The settings of one run. Texts are UTF-8 as typed; the front end converts them to code page
/// 936 when the core reads them. The site and fetch options are the ones the window takes too.
struct CliOptions : FrontOptions {
  std::string keyword;
  std::string area;
  std::string exclude;
  /// The thread box's text after its correction ("0" -> "1", "99" -> "50").
  std::string threadsText = "10";
  /// The timeout box's text as given.
  std::string timeoutText = "10";
  /// The required-field boxes that are ticked.
  std::set<CheckBox> required;
  bool numberSwap = true;
  bool strongMobile = true;
  bool companiesOnly = false;
  bool quiet = false;
  /// Empty: the proposed name in the default folder (the current one; on Windows the desktop).
  std::string output;
  /// Empty: no list of failed fetches is written.
  std::string failuresFile;
  CsvEncoding encoding = CsvEncoding::Gbk;
  /// --format; nothing lets the output name's ending decide.
  std::optional<ExportFormat> format;
  /// The result journal to create or resume from (UTF-8 path); empty for none.
  std::string journal;
  /// A file of keywords, one a line with an optional TAB and area; empty for one keyword.
  std::string keywordsFile;
  /// --config: the site file to read instead of looking for qorvex.ini (UTF-8 path).
  std::string configFile;
  /// The site and network options the command line gave, which win over the site file's.
  std::set<FrontOption> frontGiven;

  bool operator==(const CliOptions&) const = default;
};

enum class ParseOutcome { Run, Help, Version, UsageError };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Run;
  CliOptions options;
  /// For UsageError: one line saying what is wrong.
  std::string error;
};

/// Parses the arguments that follow the program name. The site file is not read here: see
/// WithSiteFile.
ParseResult ParseOptions(const std::vector<std::string>& args);

/// The options with the site file's values under the command line's: the file --config names,
/// or the first qorvex.ini in places. error gets the file's message when it is refused.
std::optional<CliOptions> WithSiteFile(const CliOptions& options, const SiteFilePlaces& places,
                                       std::string& error);

/// The --help text.
std::string UsageText();

/// The characters of a UTF-8 text that code page 936 cannot carry unchanged, named for a
/// message ("'😀' (U+1F600), byte 0xFF (not UTF-8)"; at most eight, then "and N more"). Empty
/// when the whole text converts and converts back exactly.
std::string UncarriedCharacters(std::string_view utf8);

/// Whether two paths name one file: the same file through links, "..", or another hard link, or
/// the same place for a file that does not exist yet. False when either is empty.
bool SameFile(const std::string& a, const std::string& b);

/// Whether path names one of the files SQLite keeps beside the journal while it is open (its
/// write-ahead log, its shared memory, its rollback journal), which go when it closes. False
/// when either is empty.
bool IsJournalCompanion(const std::string& path, const std::string& journal);

/// The core's site configuration from the options: defaults where an option was not given.
SiteConfig SiteConfigFrom(const CliOptions& options);

/// A proposed file name (UTF-8) made safe to use as a name in the current folder: path
/// separators become '_' so that a keyword cannot place the file elsewhere.
std::string SafeFileName(const std::string& name);

/// The name a proposed file name (UTF-8, ending in ".csv") gives the output: made safe, and
/// ending in ".xlsx" instead when --format asks for a workbook.
std::string DefaultOutputName(const std::string& proposed, std::optional<ExportFormat> format);

/// A path (UTF-8) in full: a relative one is taken from the current folder. As given when the
/// current folder cannot be known.
std::string FullPath(const std::string& path);

/// The path the file will be written to, in full (UTF-8): --output, or the proposed name in the
/// default folder, DefaultOutputFolder() (the current folder; on Windows the desktop).
std::string OutputPath(const CliOptions& options);

/// Why a file cannot be created or replaced at path ("No such file or directory", "Is a
/// directory", ...), or empty when it can. Looks only: nothing is created (on Windows, a new
/// file's folder is tried with a file that is gone again at once). Defined in platform_*.cpp.
std::string OutputPathProblem(const std::string& path);

}  // namespace qorvex::cli
