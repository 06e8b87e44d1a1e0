/*
 * Keeps the rows of a table that several threads may write and read, with mutex_ guarding rows,
 * ids, stamps and pending changes. A writer changes the rows under that lock, tells the listener
 * while still holding it, so changes are heard in order, and merges the change into changes_. The
 * change callback runs after mutex_ is released and only if changes_ was empty before, so a burst
 * of writes costs one wake-up until TakeChanges or TryTakeCatchUp empties it. Indexes shift when
 * rows go; ids are issued in increasing order, so a row is found again by its id.
 */
#include "results/result_table.h"

#include <algorithm>
#include <utility>

namespace qorvex {

const std::array<ColumnInfo, kColumnCount>& Columns() {
  // An entry's position is its column index, as ColumnTitle relies on. The titles are spelled out
  // as code page 936 bytes, so the encoding of the source file does not affect them.
  static const std::array<ColumnInfo, kColumnCount> columns = {{
      {"\xD0\xF2", 55},                   // 序
      {"ID", 0},                          //
      {"\xB9\xAB\xCB\xBE\xC3\xFB", 200},  // 公司名
      {"\xC1\xAA\xCF\xB5\xC8\xCB", 60},   // 联系人
      {"\xCA\xD6\xBB\xFA", 100},          // 手机
      {"\xB5\xE7\xBB\xB0", 110},          // 电话
      {"\xB4\xAB\xD5\xE6", 70},           // 传真
      {"\xD3\xCA\xCF\xE4", 70},           // 邮箱
      {"QQ", 70},                         //
      {"\xB5\xD8\xD6\xB7", 120},          // 地址
  }};
  return columns;
}

namespace {

bool ValidColumn(int column) {
  return column >= 0 && column < kColumnCount;
}

}  // namespace

Text ResultTable::ColumnTitle(int column) {
  if (!ValidColumn(column)) return Text();
  return Text(Columns()[column].title);
}

// Appends a row with all cells empty, its number included. The returned index holds only until a
// row before it is removed.
int ResultTable::AppendRow() {
  bool wake;
  int index;
  {
    std::lock_guard lock(mutex_);
    rows_.push_back(Row{nextId_++, {}, NextStampLocked()});
    index = static_cast<int>(rows_.size()) - 1;
    if (listener_) listener_->RowAppended(rows_.back().id, rows_.back().cells);
    wake = MarkAppendLocked(index);
  }
  if (wake) Notify();
  return index;
}

RowId ResultTable::AppendCompany(const Text& key, const Text& name) {
  // The copies are made before the lock is taken so that writers hold it only to move them in.
  Row row{0, {}};
  row.cells[kColumnId] = key;
  row.cells[kColumnName] = name;
  bool wake;
  RowId id;
  {
    std::lock_guard lock(mutex_);
    id = row.id = nextId_++;
    row.stamp = NextStampLocked();
    rows_.push_back(std::move(row));
    const int index = static_cast<int>(rows_.size()) - 1;
    // The number depends on the row's position, so it is filled in under the lock: the third row
    // has index 2 and gets 3. The listener is told afterwards and so receives the complete row.
    rows_.back().cells[kColumnSeq] = IntegerToText(index + 1);
    if (listener_) listener_->RowAppended(id, rows_.back().cells);
    wake = MarkAppendLocked(index);
  }
  if (wake) Notify();
  return id;
}

void ResultTable::SetCell(int row, int column, const Text& text) {
  if (!ValidColumn(column)) return;
  Text value = text;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (!ValidRowLocked(row)) return;
    // The old text leaves with `value`, so it is freed after the lock is let go.
    rows_[row].cells[column].swap(value);
    // A row's number is not content: writing it leaves the stamp alone, so renumbering does not
    // make a snapshot look outdated.
    if (column != kColumnSeq) rows_[row].stamp = NextStampLocked();
    if (listener_) listener_->CellsWritten(rows_[row].id, column, &rows_[row].cells[column], 1);
    wake = MarkRowsLocked(row, row);
  }
  if (wake) Notify();
}

Text ResultTable::GetCell(int row, int column) const {
  if (!ValidColumn(column)) return Text();
  std::lock_guard lock(mutex_);
  if (!ValidRowLocked(row)) return Text();
  return rows_[row].cells[column];
}

// The rows behind the deleted one move up but keep their old numbers until CompactTable renumbers
// them.
void ResultTable::DeleteRow(int row) {
  bool wake = false;
  Row removed{0, {}};
  {
    std::lock_guard lock(mutex_);
    if (!ValidRowLocked(row)) return;
    // Moving the row out lets its texts be freed after the lock is released; the id, a plain
    // number, is still readable in the moved row.
    removed = std::move(rows_[row]);
    rows_.erase(rows_.begin() + row);
    if (listener_) listener_->RowRemoved(removed.id);
    wake = MarkRemovedLocked();
  }
  if (wake) Notify();
}

void ResultTable::DeleteAllRows() {
  bool wake = false;
  std::vector<Row> removed;
  {
    std::lock_guard lock(mutex_);
    // A listener hears of a clear even of an empty table: it may hold rows from before.
    if (listener_) listener_->AllRowsRemoved();
    // The stamp advances even for an empty table, though that case wakes nobody. nextId_ is not
    // reset, so a late write by the id of a cleared row cannot hit a newer one.
    NextStampLocked();
    if (rows_.empty()) return;
    removed.swap(rows_);
    wake = MarkRemovedLocked();
  }
  if (wake) Notify();
}

int ResultTable::RowCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(rows_.size());
}

RowId ResultTable::IdAt(int row) const {
  std::lock_guard lock(mutex_);
  return ValidRowLocked(row) ? rows_[row].id : 0;
}

// The caller holds mutex_. The search stops at the first id not below the wanted one, so a match
// must still be checked: with ids 2, 5 and 9, looking for 7 lands on 9 and gives -1.
int ResultTable::IndexOfLocked(RowId id) const {
  // Rows are appended with increasing ids and never reordered, so the ids stay sorted.
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                                   [](const Row& row, RowId value) { return row.id < value; });
  if (it == rows_.end() || it->id != id) return -1;
  return static_cast<int>(it - rows_.begin());
}

int ResultTable::IndexOf(RowId id) const {
  if (id == 0) return -1;
  std::lock_guard lock(mutex_);
  return IndexOfLocked(id);
}

bool ResultTable::SetCellById(RowId id, int column, const Text& text) {
  return SetCellsById(id, column, {text});
}

// False means that the row is gone; true means that it exists, even when none of the given columns
// do.
bool ResultTable::SetCellsById(RowId id, int firstColumn, const std::vector<Text>& texts) {
  if (id == 0) return false;
  // Only the columns that exist are written; copies are made outside the lock.
  std::vector<std::pair<int, Text>> values;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Widened so that a large firstColumn plus i cannot overflow. With firstColumn -1 and three
    // texts, the first is dropped and the other two go to columns 0 and 1.
    const long long column = static_cast<long long>(firstColumn) + static_cast<long long>(i);
    if (column >= 0 && column < kColumnCount)
      values.emplace_back(static_cast<int>(column), texts[i]);
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const int index = IndexOfLocked(id);
    if (index < 0) return false;
    if (values.empty()) return true;
    bool content = false;
    for (auto& [column, value] : values) {
      rows_[index].cells[column].swap(value);
      content = content || column != kColumnSeq;
    }
    if (content) rows_[index].stamp = NextStampLocked();
    if (listener_) {
      const int first = values.front().first;
      // The columns kept are consecutive, so a pointer to the first cell and a count describe them
      // all. The pointer leads into rows_, which stays put only while the lock is held.
      listener_->CellsWritten(id, first, &rows_[index].cells[first],
                              static_cast<int>(values.size()));
    }
    wake = MarkRowsLocked(index, index);
  }
  if (wake) Notify();
  return true;
}

// Empties a row but leaves it in place with its id, so other rows' indexes do not shift. Its key
// is now blank, which makes CompactTable remove it.
bool ResultTable::BlankRowById(RowId id) {
  if (id == 0) return false;
  RowCells old;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const int index = IndexOfLocked(id);
    if (index < 0) return false;
    old.swap(rows_[index].cells);
    rows_[index].stamp = NextStampLocked();
    if (listener_) listener_->CellsWritten(id, 0, rows_[index].cells.data(), kColumnCount);
    wake = MarkRowsLocked(index, index);
  }
  if (wake) Notify();
  return true;
}

// All cells are copied under one lock, so a write of several cells is seen whole or not at all. A
// missing row gives the same empty cells as a blank one.
RowCells ResultTable::RowSnapshot(int row) const {
  std::lock_guard lock(mutex_);
  if (!ValidRowLocked(row)) return RowCells{};
  return rows_[row].cells;
}

RowCells ResultTable::RowSnapshotById(RowId id) const {
  if (id == 0) return RowCells{};
  std::lock_guard lock(mutex_);
  const int index = IndexOfLocked(id);
  return index < 0 ? RowCells{} : rows_[index].cells;
}

Text ResultTable::GetCellById(RowId id, int column) const {
  if (id == 0 || !ValidColumn(column)) return Text();
  std::lock_guard lock(mutex_);
  const int index = IndexOfLocked(id);
  return index < 0 ? Text() : rows_[index].cells[column];
}

std::vector<RowCells> ResultTable::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<RowCells> copy;
  copy.reserve(rows_.size());
  for (const Row& row : rows_)
    copy.push_back(row.cells);
  return copy;
}

std::vector<std::pair<RowId, Text>> ResultTable::KeysSnapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<RowId, Text>> keys;
  keys.reserve(rows_.size());
  for (const Row& row : rows_)
    keys.emplace_back(row.id, row.cells[kColumnId]);
  return keys;
}

// The row with this id may already be gone. As the upper bound of RowsBetween it leaves out rows
// appended later.
RowId ResultTable::LastIssuedId() const {
  std::lock_guard lock(mutex_);
  return nextId_ - 1;
}

// Returns rows with ids above after and up to upTo, at most maxRows. A caller can page by passing
// the last id received as the next after: ids 2, 5, 9 with after 2, upTo 9 and maxRows 1 give 5,
// then 9.
std::vector<std::pair<RowId, RowCells>> ResultTable::RowsBetween(RowId after, RowId upTo,
                                                                 int maxRows) const {
  std::vector<std::pair<RowId, RowCells>> out;
  if (maxRows <= 0 || upTo <= after) return out;
  std::lock_guard lock(mutex_);
  auto it = std::upper_bound(rows_.begin(), rows_.end(), after,
                             [](RowId value, const Row& row) { return value < row.id; });
  for (; it != rows_.end() && it->id <= upTo && static_cast<int>(out.size()) < maxRows; ++it) {
    out.emplace_back(it->id, it->cells);
  }
  return out;
}

std::optional<std::vector<std::pair<RowId, RowCells>>> ResultTable::TryRowsBetween(
    RowId after, RowId upTo, int maxRows) const {
  std::vector<std::pair<RowId, RowCells>> out;
  if (maxRows <= 0 || upTo <= after) return out;
  std::unique_lock lock(mutex_, std::try_to_lock);
  // Nothing means that the lock was busy and the caller may try again; an empty list means that
  // there are no such rows.
  if (!lock.owns_lock()) return std::nullopt;
  auto it = std::upper_bound(rows_.begin(), rows_.end(), after,
                             [](RowId value, const Row& row) { return value < row.id; });
  for (; it != rows_.end() && it->id <= upTo && static_cast<int>(out.size()) < maxRows; ++it) {
    out.emplace_back(it->id, it->cells);
  }
  return out;
}

// Changes and ids are taken under one lock, so they describe the same state. When the lock is busy
// nothing is consumed and the changes stay for the next try.
std::optional<TableCatchUp> ResultTable::TryTakeCatchUp() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  TableCatchUp catchUp;
  catchUp.changes = std::exchange(changes_, TableChanges{});
  if (catchUp.changes.rowsInsertedOrRemoved) {
    catchUp.ids.reserve(rows_.size());
    for (const Row& row : rows_)
      catchUp.ids.push_back(row.id);
  }
  return catchUp;
}

void ResultTable::CompactTable() {
  std::vector<Row> removed;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // One stable pass keeps the order of the rows that stay, as deleting from the last row to
    // the first does.
    size_t kept = 0;
    // With keys A, blank, C, the blank row goes to removed, C moves from slot 2 to slot 1, and the
    // resize below leaves two rows. C's number then changes from 3 to 2.
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (IsBlank(rows_[i].cells[kColumnId])) {
        if (listener_) listener_->RowRemoved(rows_[i].id);
        removed.push_back(std::move(rows_[i]));
      } else {
        // The check avoids moving a row onto itself, which could empty its texts.
        if (kept != i) rows_[kept] = std::move(rows_[i]);
        ++kept;
      }
    }
    rows_.resize(kept);

    int firstChanged = -1;
    int lastChanged = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
      Text number = IntegerToText(static_cast<int64_t>(i) + 1);
      Text& cell = rows_[i].cells[kColumnSeq];
      if (cell == number) continue;
      cell.swap(number);
      if (listener_) listener_->CellsWritten(rows_[i].id, kColumnSeq, &cell, 1);
      if (firstChanged < 0) firstChanged = static_cast<int>(i);
      lastChanged = static_cast<int>(i);
    }
    // A compaction that finds nothing to do costs the view no wake-up.
    if (!removed.empty()) {
      // This mark voids any row range, so the renumbered rows need no mark of their own.
      wake = MarkRemovedLocked();
    } else if (firstChanged >= 0) {
      wake = MarkRowsLocked(firstChanged, lastChanged);
    }
  }
  if (wake) Notify();
}

void ResultTable::ClearDetails() {
  std::vector<Text> old;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    int firstChanged = -1;
    int lastChanged = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
      bool changed = false;
      for (int column = kColumnContact; column <= kColumnAddress; ++column) {
        Text& cell = rows_[i].cells[column];
        if (cell.empty()) continue;
        old.push_back(std::move(cell));
        // A moved-from text has no guaranteed value, so it is emptied explicitly.
        cell.clear();
        changed = true;
      }
      if (!changed) continue;
      rows_[i].stamp = NextStampLocked();
      if (firstChanged < 0) firstChanged = static_cast<int>(i);
      lastChanged = static_cast<int>(i);
    }
    if (firstChanged >= 0) {
      // The listener hears one call for the whole table, and none when no detail cell held text.
      if (listener_) listener_->DetailsCleared();
      wake = MarkRowsLocked(firstChanged, lastChanged);
    }
  }
  if (wake) Notify();
}

void ResultTable::RestoreRows(std::vector<std::pair<RowId, RowCells>> rows) {
  std::vector<Row> kept;
  kept.reserve(rows.size());
  for (auto& [id, cells] : rows) {
    // Finding rows by id needs the ids strictly increasing.
    if (id == 0 || (!kept.empty() && id <= kept.back().id)) continue;
    kept.push_back(Row{id, std::move(cells), 0});
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // The former rows end up in kept, which is freed after the lock is released.
    kept.swap(rows_);
    for (Row& row : rows_)
      row.stamp = NextStampLocked();
    // Advances the stamp even when no row was restored, since the loop above then does nothing.
    NextStampLocked();
    // New ids must lie above the restored ones, and nextId_ never goes back: a last restored id of
    // 40 with nextId_ at 12 makes the next id 41.
    if (!rows_.empty()) nextId_ = std::max(nextId_, rows_.back().id + 1);
    if (listener_) {
      // The listener gets the new table as a clear followed by appends, so it need not know what
      // was there before.
      listener_->AllRowsRemoved();
      for (const Row& row : rows_)
        listener_->RowAppended(row.id, row.cells);
    }
    wake = MarkRemovedLocked();
  }
  if (wake) Notify();
}

StampedTable ResultTable::StampedSnapshot() const {
  std::lock_guard lock(mutex_);
  StampedTable table;
  // Read under the same lock as the rows, so the stamp belongs to this copy; IfUnchangedSince
  // takes it back later.
  table.stamp = stamp_;
  table.rows.reserve(rows_.size());
  for (const Row& row : rows_)
    table.rows.push_back(StampedRow{row.id, row.stamp, row.cells});
  return table;
}

bool ResultTable::IfUnchangedSince(ContentStamp stamp, const std::function<void()>& action) {
  std::lock_guard lock(mutex_);
  if (stamp != stamp_) return false;
  // Runs under mutex_, so no other thread changes the table between the check and the action. The
  // action must not call table methods that take this lock.
  action();
  return true;
}

void ResultTable::SetListener(TableListener* listener) {
  std::lock_guard lock(mutex_);
  // Listener calls are made under mutex_, so once this returns no call to the former listener is
  // still running.
  listener_ = listener;
}

TableChanges ResultTable::TakeChanges() {
  std::lock_guard lock(mutex_);
  // Emptying changes_ also re-arms the wake-up: the next change finds it clean and notifies again.
  return std::exchange(changes_, TableChanges{});
}

void ResultTable::SetChangeCallback(std::function<void()> callback) {
  std::function<void()> old;
  {
    std::lock_guard lock(callbackMutex_);
    old.swap(changeCallback_);
    changeCallback_ = std::move(callback);
  }
  // The old callback's captures are destroyed here, outside both locks.
}

// Returns whether this is the first change since the last take, which tells the caller to notify.
// Ranges merge into one that spans both: row 7 and then row 3 give 3 to 7.
bool ResultTable::MarkRowsLocked(int firstRow, int lastRow) {
  const bool wasClean = !changes_.any;
  changes_.any = true;
  // Once rows were removed, earlier indexes no longer fit, so no range is collected until the
  // changes are taken.
  if (changes_.rowsRemovedOrMoved) return wasClean;
  if (changes_.lastRow < changes_.firstRow) {
    changes_.firstRow = firstRow;
    changes_.lastRow = lastRow;
  } else {
    changes_.firstRow = std::min(changes_.firstRow, firstRow);
    changes_.lastRow = std::max(changes_.lastRow, lastRow);
  }
  return wasClean;
}

bool ResultTable::MarkAppendLocked(int row) {
  changes_.rowsInsertedOrRemoved = true;
  return MarkRowsLocked(row, row);
}

bool ResultTable::MarkRemovedLocked() {
  const bool wasClean = !changes_.any;
  changes_.any = true;
  changes_.rowsInsertedOrRemoved = true;
  changes_.rowsRemovedOrMoved = true;
  changes_.firstRow = 0;
  // A last row below the first stands for an empty range.
  changes_.lastRow = -1;
  return wasClean;
}

void ResultTable::Notify() {
  // The callback runs under callbackMutex_, so SetChangeCallback waits for a running call to
  // finish, and the callback must not call SetChangeCallback itself.
  std::lock_guard lock(callbackMutex_);
  if (changeCallback_) changeCallback_();
}

}  // namespace qorvex
