// CSV building with arbitrary cells: the file parses back (RFC 4180, byte by byte) to the
// header and the cells of every row. A cell the export guards against being read as a formula
// may come back with one apostrophe in front; nothing else may change.
#include <vector>

#include "results/csv.h"
#include "results/result_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace qorvex::fuzz {
namespace {

// Records as RFC 4180 reads them; false when the text is not well-formed CSV.
bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>& records) {
  std::vector<std::string> record;
  std::string field;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(text[i++]);
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\r') return false;
    }
    while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
      if (text[i] == '"') return false;  // a quote inside an unquoted field
      field.push_back(text[i++]);
    }
    if (i >= text.size()) return false;  // every line ends in CR LF
    if (text[i] == ',') {
      record.push_back(std::move(field));
      field.clear();
      ++i;
      continue;
    }
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') return false;
    record.push_back(std::move(field));
    field.clear();
    records.push_back(std::move(record));
    record.clear();
    i += 2;
  }
  return record.empty() && field.empty();
}

bool GuardedStart(std::string_view cell) {
  return !cell.empty() && std::string_view("=@\t\r+-").find(cell[0]) != std::string_view::npos;
}

bool SameCell(const std::string& written, const Text& cell) {
  if (written == cell) return true;
  return GuardedStart(cell) && written.size() == cell.size() + 1 && written[0] == '\'' &&
         written.compare(1, std::string::npos, cell) == 0;
}

}  // namespace

void FuzzOne(Input& in) {
  const int rows = in.Byte() % 6;
  ResultTable table;
  for (int r = 0; r < rows; ++r) {
    const int index = table.AppendRow();
    for (int c = 0; c < kColumnCount; ++c)
      table.SetCell(index, c, in.Field());
  }
  const Text csv = BuildCsv(table);
  if (rows == 0) {
    FUZZ_CHECK(csv.empty());
    return;
  }
  std::vector<std::vector<std::string>> records;
  FUZZ_CHECK(ParseCsv(csv, records));
  FUZZ_CHECK(records.size() == static_cast<size_t>(rows) + 1);
  for (size_t c = 0; c < records[0].size(); ++c)
    FUZZ_CHECK(records[0][c] == ResultTable::ColumnTitle(static_cast<int>(c)));
  for (int r = 0; r < rows; ++r) {
    const RowCells cells = table.RowSnapshot(r);
    const auto& record = records[static_cast<size_t>(r) + 1];
    FUZZ_CHECK(record.size() == static_cast<size_t>(kColumnCount));
    for (int c = 0; c < kColumnCount; ++c)
      FUZZ_CHECK(SameCell(record[static_cast<size_t>(c)], cells[static_cast<size_t>(c)]));
  }
}

}  // namespace qorvex::fuzz
