// Reads exported CSV text back for the tests, independent of the code that wrote it.
#include "tests/support/csv_reader.h"

namespace qorvex::testing {

// Walks the text once with two flags: inside quotes, and just past a closing quote. Inside quotes,
// commas and line breaks are data; outside, a comma ends a field and CR LF ends a record. Empty
// text gives an empty list.
std::optional<std::vector<CsvRecord>> ParseCsv(std::string_view text) {
  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string field;
  bool quoted = false;
  bool afterQuote = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote stands for one, so "a""b" reads as a"b; the index skips the second.
        field += '"';
        ++i;
      } else {
        quoted = false;
        afterQuote = true;
      }
      continue;
    }
    if (c == '"' && field.empty() && !afterQuote) {
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      afterQuote = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
      afterQuote = false;
      ++i;
    } else if (afterQuote) {
      return std::nullopt;
    } else {
      // A CR without LF after it also lands here and stays in the field.
      field += c;
    }
  }
  if (quoted || !field.empty() || !record.empty()) return std::nullopt;
  return records;
}

}  // namespace qorvex::testing
