/*
 * Shows the shared result table in a Qt view without making the GUI thread wait for workers. Sync
 * takes the outstanding changes and turns them into model signals, which make the view ask data()
 * again; data() goes through Row, which fills a cache of cell texts in blocks. When the table is
 * busy, either path starts the single-shot retry_ timer, and Retry catches up and redraws the rows
 * that were drawn from old cells.
 */
#include "app/result_model.h"

#include <QApplication>
#include <QThread>
#include <algorithm>
#include <limits>

#include "app/qt_text.h"

namespace qorvex {

ResultModel::ResultModel(ResultTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table), retry_(new QTimer(this)) {
  retry_->setSingleShot(true);
  retry_->setInterval(kListRetryMs);
  connect(retry_, &QTimer::timeout, this, &ResultModel::Retry);
  Sync();
}

int ResultModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_.Count();
}

int ResultModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

// A miss reads a block starting at this row, so painting the rows below it mostly hits the cache.
// The row must be below rowCount(), which data() checks.
const ResultModel::CachedRow& ResultModel::Row(int row) const {
  CachedRow& cached = cache_[static_cast<size_t>(row)];
  if (cached.valid) return cached;
  const int last = row + kListRowsPerRead - 1;
  const std::optional<std::vector<RowCells>> rows = rows_.TryReadRows(row, last);
  if (!rows) {
    // A worker has the table: the row shows what it showed until the table is free.
    staleFirst_ = std::min(staleFirst_, row);
    staleLast_ = std::max(staleLast_, row);
    retry_->start();
    return cached;
  }
  for (size_t i = 0; i < rows->size(); ++i) {
    CachedRow& fill = cache_[static_cast<size_t>(row) + i];
    // Rows in the block that are still valid keep their texts and skip the conversion.
    if (fill.valid) continue;
    for (int c = 0; c < kColumnCount; ++c)
      fill.cells[static_cast<size_t>(c)] = ToQString((*rows)[i][static_cast<size_t>(c)]);
    fill.valid = true;
  }
  return cached;
}

void ResultModel::Retry() {
  Sync();
  const int first = staleFirst_;
  const int last = std::min(staleLast_, rowCount() - 1);
  // The range is cleared before dataChanged goes out, so a row that finds the table busy again
  // starts a fresh range.
  staleFirst_ = std::numeric_limits<int>::max();
  staleLast_ = -1;
  if (first <= last) emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumnCount) return {};
  switch (role) {
    case Qt::DisplayRole:
      return Row(index.row()).cells[static_cast<size_t>(index.column())];
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
      return {};
  }
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return ToQString(Columns()[static_cast<size_t>(section)].title);
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
  return {};
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ResultModel::Sync() {
  if (QThread::currentThread() != qApp->thread())
    qFatal("the list was synced outside the GUI thread");
  ListCatchUp catchUp = rows_.TakeCatchUp();
  if (catchUp.tableBusy) {
    retry_->start();
    return;
  }
  switch (catchUp.kind) {
    case ListCatchUp::Kind::None:
      return;
    case ListCatchUp::Kind::Reset:
      beginResetModel();
      rows_.Adopt(catchUp);
      // Drops all cached texts, since a row number may now stand for another company.
      cache_.assign(static_cast<size_t>(rows_.Count()), CachedRow{});
      endResetModel();
      return;
    case ListCatchUp::Kind::Appended:
      if (catchUp.newCount > catchUp.oldCount) {
        // Qt needs the range announced before the count changes: going from 10 rows to 13 inserts
        // 10 to 12. Adopt and the cache's growth therefore sit between begin and end.
        beginInsertRows({}, catchUp.oldCount, catchUp.newCount - 1);
        rows_.Adopt(catchUp);
        cache_.resize(static_cast<size_t>(rows_.Count()));
        endInsertRows();
      }
      break;
    case ListCatchUp::Kind::Cells:
      break;
  }
  if (catchUp.first > catchUp.last) return;
  // Only the flag is cleared; the old texts stay to be shown if the table is busy at the next
  // read.
  for (int r = catchUp.first; r <= catchUp.last; ++r)
    cache_[static_cast<size_t>(r)].valid = false;
  emit dataChanged(index(catchUp.first, 0), index(catchUp.last, kColumnCount - 1));
}

}  // namespace qorvex
