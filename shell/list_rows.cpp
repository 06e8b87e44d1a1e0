#include "shell/list_rows.h"

#include <algorithm>

namespace qorvex {

ListCatchUp ListRows::TakeCatchUp() {
  ListCatchUp catchUp;
  catchUp.oldCount = catchUp.newCount = Count();
  const TableChanges changes = table_.TakeChanges();
  if (!changes.any) return catchUp;

  if (!changes.rowsInsertedOrRemoved) {
    catchUp.first = std::max(changes.firstRow, 0);
    catchUp.last = std::min(changes.lastRow, Count() - 1);
    if (catchUp.first <= catchUp.last) catchUp.kind = ListCatchUp::Kind::Cells;
    return catchUp;
  }

  const auto keys = table_.KeysSnapshot();
  catchUp.ids.reserve(keys.size());
  for (const auto& key : keys)
    catchUp.ids.push_back(key.first);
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

}  // namespace qorvex
