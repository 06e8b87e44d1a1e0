/*
 * Flattens table rows into one tab-separated UTF-8 text, converting each cell from ANSI on the
 * way.
 */
#include "shell/copied_rows.h"

#include "text/codepage.h"

namespace qorvex {

std::string RowsAsClipboardText(const std::vector<RowCells>& rows, std::string_view lineEnd) {
  std::string text;
  for (const RowCells& row : rows) {
    for (int column = 0; column < kColumnCount; ++column) {
      if (column > 0) text += '\t';
      // A CR LF pair inside a cell becomes two spaces, not one.
      for (char c : AnsiToUtf8(row[static_cast<size_t>(column)])) {
        text += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
      }
    }
    text += lineEnd;
  }
  return text;
}

}  // namespace qorvex
