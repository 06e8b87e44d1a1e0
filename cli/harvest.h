// A harvest that may span several searches and several processes: a batch of keywords, a table
// kept in a journal and resumed after the process was stopped in any way.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace qorvex::cli {

/// One line of a keyword file (UTF-8).
struct BatchLine {
  std::string keyword;
  std::string area;
  bool operator==(const BatchLine&) const = default;
};

/// The lines of a keyword file's text: one keyword a line, an optional TAB and the area after
/// it; CR LF line ends and a leading byte order mark are accepted, blank lines left out.
std::vector<BatchLine> ParseKeywordLines(const std::string& text);

/// A keyword file's bytes as UTF-8 text, or why the file is refused.
struct KeywordFileText {
  std::string utf8;
  std::string problem;  // empty when the file was read; otherwise names the line and characters
};

/// Reads a keyword file's bytes: UTF-8 with or without a byte order mark, or else GBK (what
/// Windows Notepad saves as "ANSI" in a Chinese locale). Refused: bytes that are neither, and
/// lines with characters code page 936 cannot carry.
KeywordFileText DecodeKeywordFile(const std::string& bytes);

/// What shaped a journal's rows besides its searches, by setting name: the site and the
/// detail filters. A resume must keep every one of them.
std::map<std::string, std::string> RowShapingSettings(const CliOptions& options);

/// Runs the searches of the options (the keywords file's lines, or the one keyword), each with
/// its details, into one table kept in the journal when one is named, and exports the table at
/// the end. interrupted tells whether the user asked to stop (Ctrl-C): the current run is then
/// stopped as the stop button does, no further line starts, and what the table holds is exported.
/// Returns the exit status.
int RunHarvest(const CliOptions& options, const std::function<bool()>& interrupted);

}  // namespace qorvex::cli
