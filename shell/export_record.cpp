#include "shell/export_record.h"

#include <climits>

#include "text/codepage.h"

namespace qorvex {
namespace {

// Whether the cells from column first on hold nothing that the written row did not hold.
bool Covered(const RowCells& now, const RowCells& written, int first) {
  for (int c = first; c < kColumnCount; ++c) {
    const auto i = static_cast<size_t>(c);
    if (c != kColumnSeq && !now[i].empty() && now[i] != written[i]) return false;
  }
  return true;
}

// One consistent copy of the rows with their ids.
template <typename F>
void ForEachRow(const ResultTable& table, F&& visit) {
  for (const auto& [id, cells] : table.RowsBetween(0, table.LastIssuedId(), INT_MAX))
    visit(id, cells);
}

}  // namespace

ExportedRows ExportRecord::Take(const ResultTable& table) {
  ExportedRows rows;
  ForEachRow(table, [&](RowId id, const RowCells& cells) { rows.emplace(id, cells); });
  return rows;
}

void ExportRecord::Exported(const ExportedRows& rows) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, cells] : rows)
    written_[id] = cells;
}

void ExportRecord::Clear() {
  std::lock_guard lock(mutex_);
  written_.clear();
}

int ExportRecord::Unexported(const ResultTable& table, Discard discard) const {
  int count = 0;
  std::lock_guard lock(mutex_);
  ForEachRow(table, [&](RowId id, const RowCells& cells) {
    const int first = discard == Discard::Details ? kColumnContact : 0;
    const auto written = written_.find(id);
    const bool kept = written == written_.end() ? Covered(cells, RowCells{}, first)
                                                : Covered(cells, written->second, first);
    if (!kept) ++count;
  });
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

}  // namespace qorvex
