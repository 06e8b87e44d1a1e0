#include "results/export.h"

#include <filesystem>
#include <system_error>

#include "results/temp_files.h"
#include "results/xlsx.h"
#include "text/codepage.h"

namespace qorvex {

namespace {

// Rows are copied in pieces of this many so that an export never holds the table's lock for
// long while workers write.
constexpr int kRowsPerPiece = 256;

bool EndsWithIgnoringCase(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  text = text.substr(text.size() - ending.size());
  for (size_t i = 0; i < ending.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

// The folder the export's temporary file goes to: the target's, through a symbolic link.
std::filesystem::path ExportFolder(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path target(path);
  if (fs::is_symlink(fs::symlink_status(target, error))) {
    fs::path resolved = fs::canonical(target, error);
    if (!error) target = std::move(resolved);
  }
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

}  // namespace

ExportFormat FormatOfPath(std::string_view path, ExportFormat fallback) {
  if (EndsWithIgnoringCase(path, ".xlsx")) return ExportFormat::Xlsx;
  if (EndsWithIgnoringCase(path, ".csv")) return ExportFormat::Csv;
  return fallback;
}

void ForEachExportRow(const ResultTable& table, const std::function<bool(const RowCells&)>& row) {
  // The rows present when the export starts, walked by id: rows appended later are left out
  // and rows deleted meanwhile drop out, so a compaction never duplicates or skips a row.
  const RowId last = table.LastIssuedId();
  RowId after = 0;
  while (true) {
    const auto piece = table.RowsBetween(after, last, kRowsPerPiece);
    if (piece.empty()) return;
    for (const auto& [id, cells] : piece) {
      if (!row(cells)) return;
    }
    after = piece.back().first;
  }
}

WriteResult WriteExport(const ResultTable& table, const std::string& path, ExportFormat format,
                        CsvEncoding csvEncoding) {
  // What exports of killed processes left in the folder goes first: it may be the room this
  // export needs.
  if (path.find('\0') == std::string::npos) ClearStaleTemporaries(ExportFolder(path));
  if (format == ExportFormat::Xlsx) return WriteXlsxFile(table, path);
  return WriteCsvFile(table, path, csvEncoding);
}

Text ExportNotice(const WriteResult& result) {
  if (!result || result.cutCells <= 0) return Text();
  return Utf8ToAnsi("导出的文件中有 " + std::to_string(result.cutCells) + " 个单元格超过 " +
                    std::to_string(kSpreadsheetCellLimit) + " 个字符，已在字符边界截断");
}

}  // namespace qorvex
