// The texts qorvex-cli writes to standard error while and after a run.
#pragma once

#include <array>
#include <string>

#include "cli/cli_front_end.h"
#include "collect/engine.h"
#include "text/text.h"

namespace qorvex::cli {

/// qorvex-cli's exit statuses.
inline constexpr int kExitWritten = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoResult = 3;
/// The site refused pages too often in a row: fetching stopped, the rows so far were written.
inline constexpr int kExitRefused = 4;
inline constexpr int kExitInterrupted = 130;

/// The status panels (code page 936) as one UTF-8 line: the running time, the counters and the
/// state, then the settings; empty panels left out.
std::string ProgressText(const std::array<Text, 10>& panels);

/// The longest prefix of a UTF-8 line that fits in the given terminal columns, never cutting a
/// character; characters outside ASCII count as two columns, as CJK text does.
std::string FitToColumns(const std::string& utf8, int columns);

/// The live progress line on a terminal's standard error, redrawn in place; does nothing when
/// disabled (not a terminal, or quiet).
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  /// Draws the panels, after lead (UTF-8) when one is given.
  void Draw(const std::array<Text, 10>& panels, const std::string& lead = {});
  /// Removes the line, so that what follows starts on a clean line.
  void Clear();

 private:
  bool enabled_;
  bool drawn_ = false;
};

/// "共<pageCount>页 共<totalCount>条 第<processedCount>条 过滤<filteredCount>条
/// 有效<validCount>条".
std::string SummaryLine(const CounterValues& counters);

/// Says how a run's export ended (no result, a failed write, the path on standard output, an
/// interruption) and returns the exit status; othersOk false turns a written file into a failure.
/// refused: the run stopped because the site refused its pages (said before), which is the
/// status when nothing else went wrong, also when no row was collected.
int ReportExport(const RunOutcome& outcome, bool interrupted, bool othersOk = true,
                 bool refused = false);

}  // namespace qorvex::cli
