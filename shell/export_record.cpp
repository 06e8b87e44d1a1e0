/*
 * Tracks which table rows have been exported by remembering, per row id, the stamp the row had at
 * that time. Take copies ids and stamps out of a table snapshot, Exported merges such a copy into
 * written_, and Unexported compares a fresh snapshot against it. The question functions put a row
 * count into an ANSI prompt.
 */
#include "shell/export_record.h"

#include "text/codepage.h"

namespace qorvex {
namespace {

// Whether the cells from column first on hold anything (序 aside).
bool HoldsSomething(const RowCells& cells, int first) {
  for (int c = first; c < kColumnCount; ++c) {
    if (c != kColumnSeq && !cells[static_cast<size_t>(c)].empty()) return true;
  }
  return false;
}

}  // namespace

ExportedRows ExportRecord::Take(const ResultTable& table) {
  StampedTable snapshot = table.StampedSnapshot();
  ExportedRows rows;
  rows.tableStamp = snapshot.stamp;
  rows.rows.reserve(snapshot.rows.size());
  for (const StampedRow& row : snapshot.rows)
    rows.rows.emplace(row.id, row.stamp);
  return rows;
}

void ExportRecord::Exported(const ExportedRows& rows) {
  // Merges instead of replacing: ids from earlier exports stay, and a repeated id takes the stamp
  // passed now.
  std::lock_guard lock(mutex_);
  for (const auto& [id, stamp] : rows.rows)
    written_[id] = stamp;
}

void ExportRecord::Clear() {
  std::lock_guard lock(mutex_);
  written_.clear();
}

int ExportRecord::Unexported(const ResultTable& table, Discard discard) const {
  const StampedTable snapshot = table.StampedSnapshot();
  // Discarding details concerns only the columns from kColumnContact on, so a row empty there is
  // not counted.
  const int first = discard == Discard::Details ? kColumnContact : 0;
  int count = 0;
  // Locked after the snapshot is taken, so mutex_ is not held while the table is read.
  std::lock_guard lock(mutex_);
  for (const StampedRow& row : snapshot.rows) {
    if (!HoldsSomething(row.cells, first)) continue;
    const auto written = written_.find(row.id);
    // A row exported at stamp 5 and now at 7 counts again, as does one with no entry.
    if (written == written_.end() || written->second != row.stamp) ++count;
  }
  return count;
}

Text DiscardQuestion(Discard discard, int rows) {
  const std::string n = std::to_string(rows);
  switch (discard) {
    case Discard::NewSearch:
      return Utf8ToAnsi("表中有 " + n + " 行尚未导出，开始采集公司会清除它们\r\n是否继续");
    case Discard::AllRows:
      return Utf8ToAnsi("表中有 " + n + " 行尚未导出，清空全部会删除它们\r\n是否继续");
    case Discard::Details:
      return Utf8ToAnsi("表中有 " + n + " 行的公司信息尚未导出，清空信息会清除它们\r\n是否继续");
  }
  return {};
}

Text KeptRowsQuestion(Discard discard, int rows) {
  const std::string n = std::to_string(rows);
  const std::string what =
      discard == Discard::NewSearch ? "开始采集公司会清除它们" : "清空全部会删除它们";
  return Utf8ToAnsi("上次采集的 " + n + " 行尚未导出，仍保存在记录文件中，" + what +
                    "\r\n是否继续");
}

Text RestoreQuestion(int rows, bool lastTime) {
  const std::string then = lastTime ? "以后不再询问" : "下次启动时再问";
  return Utf8ToAnsi("上次采集的 " + std::to_string(rows) +
                    " 行尚未导出\r\n是否恢复到表格中\r\n（选“否”则从空表开始，数据仍保留，" + then +
                    "）");
}

}  // namespace qorvex
