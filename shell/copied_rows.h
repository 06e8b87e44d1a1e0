// Rows as a spreadsheet pastes them: what a window's copy key puts on the clipboard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "results/result_table.h"

namespace qorvex {

/// The rows in UTF-8, every column, cells separated by tabs and each row ended by lineEnd. Tabs
/// and line breaks inside a cell become spaces, so a cell never splits. Empty for no rows.
std::string RowsAsClipboardText(const std::vector<RowCells>& rows, std::string_view lineEnd);

}  // namespace qorvex
