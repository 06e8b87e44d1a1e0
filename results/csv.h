// The export file: its content, the proposed name and folder, and writing it.
#pragma once

#include <string>
#include <vector>

#include "results/file_output.h"
#include "results/result_table.h"
#include "text/text.h"

namespace qorvex {

/// The file's text: the header line and one line per row, each ending in CR LF. A field that
/// holds a comma, a double quote, a CR or an LF is quoted (inner quotes doubled). A field that a
/// spreadsheet would run as a formula (CsvFieldRunsAsFormula) is quoted with an apostrophe
/// before its text. Every other field is written as it stands. Empty for a table without rows.
/// Reads each row as one consistent snapshot, so writers may go on meanwhile: the rows present when
/// it starts are written in table order, less those deleted before they were read.
Text BuildCsv(const ResultTable& table);

/// Whether a spreadsheet opening the file would take the field as a formula: it starts with
/// "=", "@", TAB or CR, or with "+" or "-" and is not shaped like a phone number (digits,
/// spaces, "-", "(", ")" and at most one leading "+"; "-" alone and "+86 138 0013 8000" are).
bool CsvFieldRunsAsFormula(std::string_view field);

/// keyword-area-filter.csv (code page 936, settings as typed).
Text ProposedFileName(const Text& keyword, const Text& area, const Text& filterText);

/// The user's desktop folder (UTF-8 path ending in the separator, '/' or '\\' on Windows),
/// or empty when there is none.
std::string DesktopFolder();

enum class CsvEncoding { Gbk, Utf8WithBom };

/// Writes bytes to path, creating the file or replacing its whole content (ReplacementFile). On
/// failure the reason names the path and the system's cause, and the path is left as it was.
WriteResult WriteWholeFile(const std::string& path, std::string_view bytes);

/// BuildCsv in the chosen encoding, written with WriteWholeFile.
WriteResult WriteCsvFile(const ResultTable& table, const std::string& path,
                         CsvEncoding encoding = CsvEncoding::Gbk);

}  // namespace qorvex
