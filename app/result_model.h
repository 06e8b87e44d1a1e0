// The list's view of the ResultTable, caught up on the GUI thread in batches (ListRows): the
// window's mailbox gathers the table's wake-ups from workers, and its drain calls Sync.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>
#include <array>
#include <limits>
#include <vector>

#include "results/result_table.h"
#include "shell/list_rows.h"

namespace qorvex {

class ResultModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ResultModel(ResultTable& table, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  /// Brings the model up to date with the table (GUI thread): now, or, when a worker has the
  /// table, a moment later. The GUI thread never waits for the table.
  void Sync();
  /// The id of the row the model shows at index, or 0.
  RowId IdAt(int row) const { return rows_.IdAt(row); }
  /// The model's index of the row with this id, or -1.
  int RowOf(RowId id) const { return rows_.RowOf(id); }

 private:
  struct CachedRow {
    bool valid = false;
    std::array<QString, kColumnCount> cells;
  };
  const CachedRow& Row(int row) const;
  // Catches up and redraws the rows drawn from old cells while the table was busy.
  void Retry();

  ResultTable& table_;
  ListRows rows_{table_};  // the ids of the rows the model shows
  mutable std::vector<CachedRow> cache_;
  QTimer* retry_;  // single shot: Retry
  mutable int staleFirst_ = std::numeric_limits<int>::max();
  mutable int staleLast_ = -1;
};

}  // namespace qorvex
