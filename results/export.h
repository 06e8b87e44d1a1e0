// The export in either file format: which format a save picks, the rows every format writes,
// and writing the table in the chosen format.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "results/csv.h"
#include "results/file_output.h"
#include "results/result_table.h"
#include "text/text.h"

namespace qorvex {

enum class ExportFormat { Csv, Xlsx };

/// The format a file name's ending asks for (".csv" or ".xlsx", any letter case), or fallback
/// for any other ending.
ExportFormat FormatOfPath(std::string_view path, ExportFormat fallback);

/// Calls row for each row present when the walk starts, in table order, each copied whole in
/// one step. Writers may go on meanwhile: rows appended later are left out, rows deleted before
/// they are read drop out, and no row is ever seen twice. Stops early when row returns false.
void ForEachExportRow(const ResultTable& table, const std::function<bool(const RowCells&)>& row);

/// Writes the table to path in the format; csvEncoding applies to CSV only.
WriteResult WriteExport(const ResultTable& table, const std::string& path, ExportFormat format,
                        CsvEncoding csvEncoding = CsvEncoding::Gbk);

/// What a successful export has to tell the user (code page 936), or empty when nothing.
Text ExportNotice(const WriteResult& result);

}  // namespace qorvex
