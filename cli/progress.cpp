/*
 * Turns the ten status panels into one line on standard error, and the end of a run into messages
 * and an exit status. Draw joins the panels with ProgressText, cuts them with FitToColumns and
 * sets drawn_, so that Clear erases only a line that stands. ReportExport does not clear that line
 * itself. It keeps standard output for the saved path alone, so a script can read it.
 */
#include "cli/progress.h"

#include <cstdio>

#include "cli/cli_texts.h"
#include "cli/platform.h"
#include "collect/messages.h"
#include "text/codepage.h"

namespace qorvex::cli {

std::string ProgressText(const std::array<Text, 10>& panels) {
  // What changes comes first, so that a narrow terminal cuts off the settings, not the time.
  constexpr int kOrder[] = {9, 3, 4, 5, 6, 7, 8, 0, 1, 2};
  std::string line;
  for (int index : kOrder) {
    const Text& panel = panels[index];
    if (panel.empty()) continue;
    if (!line.empty()) line += "  ";
    line += AnsiToUtf8(panel);
  }
  return line;
}

std::string FitToColumns(const std::string& utf8, int columns) {
  int used = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    // A character goes in whole or not at all: with 5 columns "共12页" uses 2 + 1 + 1 = 4, the last
    // character would make 6, and the result is "共12". A sequence cut short at the end of the text
    // is dropped too.
    const int width = lead < 0x80 ? 1 : 2;
    if (used + width > columns || i + length > utf8.size()) break;
    used += width;
    i += length;
  }
  return utf8.substr(0, i);
}

std::string SummaryLine(const CounterValues& c) {
  return "共" + std::to_string(c.pageCount) + "页 共" + std::to_string(c.totalCount) + "条 第" +
         std::to_string(c.processedCount) + "条 过滤" + std::to_string(c.filteredCount) +
         "条 有效" + std::to_string(c.validCount) + "条";
}

void ProgressLine::Draw(const std::array<Text, 10>& panels, const std::string& lead) {
  if (!enabled_) return;
  int columns = TerminalColumns();
  // TerminalColumns gives 0 when the size is unknown, and a width of 1 would leave no room after
  // the subtraction below.
  if (columns <= 1) columns = 80;
  // One column short of the edge, so that the terminal never wraps and \r stays on the line.
  const std::string line = FitToColumns(lead + ProgressText(panels), columns - 1);
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

int ReportExport(const RunOutcome& outcome, bool interrupted, bool othersOk, bool refused) {
  // An interrupted run that did ask for a path goes on to the export report, even without a
  // result.
  if (!outcome.savePathAsked || (outcome.noResult && !interrupted)) {
    if (interrupted) {
      std::fputs(Messages().interruptedBeforeRows, stderr);
      return kExitInterrupted;
    }
    // Refused before a row came in: not a search without results.
    if (refused) return kExitRefused;
    std::fprintf(stderr, "%s\n", AnsiToUtf8(messages::kNoResult).c_str());
    return kExitNoResult;
  }
  if (outcome.writeFailure) {
    // The reason usually names the path already.
    const std::string& reason = *outcome.writeFailure;
    if (reason.find(outcome.savePath) != std::string::npos) {
      std::fprintf(stderr, "qorvex-cli: %s\n", reason.c_str());
    } else {
      std::fprintf(stderr, Messages().cannotWrite, outcome.savePath.c_str(), reason.c_str());
    }
    return interrupted ? kExitInterrupted : kExitFailure;
  }
  for (const std::string& notice : outcome.notices)
    std::fprintf(stderr, Messages().warning, notice.c_str());
  std::printf("%s\n", outcome.savePath.c_str());
  // printf may only fill the buffer; a full disk can show first at the flush. An interruption
  // outranks that failure, and a failure outranks a refusal.
  const bool flushed = std::fflush(stdout) == 0;
  if (interrupted) {
    std::fprintf(stderr, Messages().interruptedWritten, outcome.savePath.c_str());
    return kExitInterrupted;
  }
  if (!flushed || !othersOk) return kExitFailure;
  return refused ? kExitRefused : kExitWritten;
}

}  // namespace qorvex::cli
