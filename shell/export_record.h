// Which rows an export has written, so that a harvest is never discarded without a question:
// 开始采集公司, 清空全部 and 清空信息 ask first when they would throw away what no file holds.
#pragma once

#include <mutex>
#include <unordered_map>

#include "results/result_table.h"
#include "text/text.h"

namespace qorvex {

/// What a button is about to discard.
enum class Discard {
  NewSearch,  // 开始采集公司: every row
  AllRows,    // 清空全部: every row
  Details,    // 清空信息: the contact cells
};

/// The rows as they stood at one moment, by id.
using ExportedRows = std::unordered_map<RowId, RowCells>;

/// Thread-safe: exports end on worker threads, the buttons ask on the GUI thread.
class ExportRecord {
 public:
  /// The table's rows as they stand now.
  static ExportedRows Take(const ResultTable& table);
  /// Those rows have been written to a file.
  void Exported(const ExportedRows& rows);
  /// Forgets every export (the rows are gone).
  void Clear();
  /// How many rows the discard would lose that no export holds: rows with a cell that is not
  /// empty and differs from what the latest export of the row wrote (序 aside, which a
  /// compaction renumbers). Every such row counts for NewSearch and AllRows; for Details only
  /// those whose differing cell is a contact cell.
  int Unexported(const ResultTable& table, Discard discard) const;

 private:
  mutable std::mutex mutex_;
  ExportedRows written_;
};

/// The question asked before such a discard (code page 936), naming how many rows; Yes goes on.
Text DiscardQuestion(Discard discard, int rows);

}  // namespace qorvex
