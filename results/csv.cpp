/*
 * Turns a result table into CSV text and writes it to disk. BuildCsv sends the titles and then
 * each exported row through AppendLine, which hands every cell to AppendField for quoting.
 * WriteCsvFile picks the encoding, and WriteWholeFile puts the bytes in a ReplacementFile, whose
 * Commit must come last for the target to change.
 */
#include "results/csv.h"

#include <cerrno>

#include "results/export.h"
#include "text/codepage.h"

namespace qorvex {

namespace {

// The second byte of a code page 936 character is 0x40 or above, so none of these bytes can be
// half of a character and a byte-wise test is exact.
bool NeedsQuotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

// Only a leading '+' escapes the character test: "+86 138" passes, while "-1+2" fails at its
// second sign.
bool IsPhoneShaped(std::string_view field) {
  const size_t start = !field.empty() && field[0] == '+' ? 1 : 0;
  for (size_t i = start; i < field.size(); ++i) {
    const char c = field[i];
    if ((c < '0' || c > '9') && c != ' ' && c != '-' && c != '(' && c != ')') return false;
  }
  return true;
}

void AppendField(Text& out, std::string_view field) {
  const bool guard = CsvFieldRunsAsFormula(field);
  if (!guard && !NeedsQuotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
  // Inside the quotes, so that the apostrophe is the cell's first character.
  if (guard) out.push_back('\'');
  for (char c : field) {
    // With the guard, the cell =A"1 comes out as "'=A""1".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

template <typename Cells>
void AppendLine(Text& out, const Cells& cells) {
  bool first = true;
  for (const auto& cell : cells) {
    if (!first) out.push_back(',');
    first = false;
    AppendField(out, cell);
  }
  out.append("\r\n");
}

}  // namespace

Text BuildCsv(const ResultTable& table) {
  if (ResultTable::ColumnCount() == 0 || table.RowCount() == 0) return Text();
  Text out;
  std::array<Text, kColumnCount> titles;
  for (int c = 0; c < kColumnCount; ++c)
    titles[c] = ResultTable::ColumnTitle(c);
  AppendLine(out, titles);
  ForEachExportRow(table, [&](const RowCells& cells) {
    AppendLine(out, cells);
    // False would end the walk and drop the remaining rows.
    return true;
  });
  return out;
}

bool CsvFieldRunsAsFormula(std::string_view field) {
  if (field.empty()) return false;
  switch (field[0]) {
    case '=':
    case '@':
    case '\t':
    case '\r':
      return true;
    case '+':
    case '-':
      return !IsPhoneShaped(field);
    default:
      return false;
  }
}

Text ProposedFileName(const Text& keyword, const Text& area, const Text& filterText) {
  return ConcatText({keyword, "-", area, "-", filterText, ".csv"});
}

WriteResult WriteWholeFile(const std::string& path, std::string_view bytes) {
  ReplacementFile file(path);
  if (!file.Status()) return file.Status();
  // Cleared so that a leftover code from an earlier call is not reported as the cause.
  errno = 0;
  std::FILE* stream = file.Stream();
  if (stream == nullptr) return WriteFailure(path, "cannot open for writing", errno);
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
    return WriteFailure(path, "write failed", errno);
  }
  // Any return before this leaves the target untouched, since the ReplacementFile destructor
  // removes its uncommitted temporary.
  return file.Commit();
}

WriteResult WriteCsvFile(const ResultTable& table, const std::string& path, CsvEncoding encoding) {
  const Text text = BuildCsv(table);
  // The text is already in code page 936, so it goes out unconverted.
  if (encoding == CsvEncoding::Gbk) return WriteWholeFile(path, text);
  std::string bytes = "\xEF\xBB\xBF";
  bytes += AnsiToUtf8(text);
  return WriteWholeFile(path, bytes);
}

}  // namespace qorvex
