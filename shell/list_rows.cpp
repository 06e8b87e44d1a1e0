#include "shell/list_rows.h"

#include <algorithm>

namespace qorvex {

ListCatchUp ListRows::TakeCatchUp() {
  ListCatchUp catchUp;
  catchUp.oldCount = catchUp.newCount = Count();
  std::optional<TableCatchUp> taken = table_.TryTakeCatchUp();
  if (!taken) {
    catchUp.tableBusy = true;
    return catchUp;
  }
  const TableChanges& changes = taken->changes;
  if (!changes.any) return catchUp;

  if (!changes.rowsInsertedOrRemoved) {
    catchUp.first = std::max(changes.firstRow, 0);
    catchUp.last = std::min(changes.lastRow, Count() - 1);
    if (catchUp.first <= catchUp.last) catchUp.kind = ListCatchUp::Kind::Cells;
    return catchUp;
  }

  catchUp.ids = std::move(taken->ids);
  catchUp.newCount = static_cast<int>(catchUp.ids.size());
  // Ids are never reused, so the same ids in front mean the same rows in the same places.
  const bool sameFront = catchUp.ids.size() >= ids_.size() &&
                         std::equal(ids_.begin(), ids_.end(), catchUp.ids.begin());
  if (!sameFront) {
    catchUp.kind = ListCatchUp::Kind::Reset;
    catchUp.first = 0;
    catchUp.last = catchUp.newCount - 1;
    return catchUp;
  }
  catchUp.kind = ListCatchUp::Kind::Appended;
  // Unless rows went or moved meanwhile (and came back the same), the marks also cover the old
  // rows whose cells changed; otherwise every old row may have been written.
  catchUp.first = changes.rowsRemovedOrMoved ? 0 : std::max(changes.firstRow, 0);
  catchUp.last = Count() - 1;
  return catchUp;
}

void ListRows::Adopt(ListCatchUp& catchUp) {
  if (catchUp.kind == ListCatchUp::Kind::Appended || catchUp.kind == ListCatchUp::Kind::Reset)
    ids_ = std::move(catchUp.ids);
}

RowId ListRows::IdAt(int row) const {
  return row >= 0 && row < Count() ? ids_[static_cast<size_t>(row)] : 0;
}

int ListRows::RowOf(RowId id) const {
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  return id != 0 && it != ids_.end() && *it == id ? static_cast<int>(it - ids_.begin()) : -1;
}

std::optional<std::vector<RowCells>> ListRows::TryReadRows(int first, int last) const {
  first = std::max(first, 0);
  last = std::min(last, Count() - 1);
  std::vector<RowCells> cells;
  if (last < first) return cells;
  const auto rows = table_.TryRowsBetween(IdAt(first) - 1, IdAt(last), last - first + 1);
  if (!rows) return std::nullopt;
  cells.resize(static_cast<size_t>(last - first + 1));
  size_t next = 0;
  for (int r = first; r <= last; ++r) {
    const RowId id = IdAt(r);
    while (next < rows->size() && (*rows)[next].first < id)
      ++next;
    if (next < rows->size() && (*rows)[next].first == id)
      cells[static_cast<size_t>(r - first)] = (*rows)[next].second;
  }
  return cells;
}

}  // namespace qorvex
