// The export as a spreadsheet workbook: one sheet holding the table, every cell text, so that
// numbers keep every digit, a leading 0 and a leading "+".
#pragma once

#include <string>
#include <string_view>

#include "results/file_output.h"
#include "results/result_table.h"

namespace qorvex {

/// The most characters a spreadsheet cell holds.
inline constexpr int kSpreadsheetCellLimit = 32767;

/// A cell's code page 936 text as the sheet stores it: UTF-8, with every "_xHHHH_" in the text
/// kept from being read as an escape, and cut at a character boundary when it would exceed
/// kSpreadsheetCellLimit characters. Sets *cut when it was cut.
std::string SpreadsheetCellText(std::string_view cell, bool* cut);

/// Writes the table as a workbook: the column titles as the first row, frozen and with a
/// filter; the table's column widths, the zero-width ID column hidden; rows in table order, as
/// the CSV export takes them. Memory stays the same whatever the row count: rows go out as they
/// are read. The result counts the cells that had to be cut.
WriteResult WriteXlsxFile(const ResultTable& table, const std::string& path);

}  // namespace qorvex
