// Which rows an export has written, so that a harvest is never discarded without a question:
// 开始采集公司, 清空全部 and 清空信息 ask first when they would throw away what no file holds.
// A row counts as exported while it is what the last export wrote: any change of its content
// since (details cleared or collected again, even to the same texts) makes it unexported again.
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

/// The rows as they stood at one moment: the stamp of each row's content by id, and the table's.
struct ExportedRows {
  ContentStamp tableStamp = 0;
  std::unordered_map<RowId, ContentStamp> rows;
};

/// Thread-safe: exports end on worker threads, the buttons ask on the GUI thread.
class ExportRecord {
 public:
  /// The table's rows as they stand now.
  static ExportedRows Take(const ResultTable& table);
  /// Those rows have been written to a file.
  void Exported(const ExportedRows& rows);
  /// Forgets every export (the rows are gone).
  void Clear();
  /// How many rows the discard would lose that are not what an export wrote: rows that no
  /// export wrote, or whose content changed after the latest export that wrote them (a
  /// compaction's renumbering of 序 is no change). Only rows with something to lose count: for
  /// NewSearch and AllRows a cell besides 序 that is not empty, for Details a contact cell.
  int Unexported(const ResultTable& table, Discard discard) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<RowId, ContentStamp> written_;
};

/// The question asked before such a discard (code page 936), naming how many rows; Yes goes on.
Text DiscardQuestion(Discard discard, int rows);
/// The question asked before a new search or 清空全部 empties a journal that still holds rows
/// of an earlier session that were never exported, naming how many; Yes goes on.
Text KeptRowsQuestion(Discard discard, int rows);
/// Whether to bring back the rows never exported of the last session (code page 936); lastTime:
/// a No is final.
Text RestoreQuestion(int rows, bool lastTime);

}  // namespace qorvex
