// The rows a window's list shows, and how it catches up with the ResultTable. Workers change the
// table at any time; the list reads it on the GUI thread only and catches up in batches. Each
// catch-up says how much of the list is stale: some rows' cells (the rows themselves stayed),
// rows added at the end, or everything (rows went or moved). The window turns that into its own
// toolkit's updates and keeps its own cache of drawn cells.
#pragma once

#include <optional>
#include <vector>

#include "results/result_table.h"

namespace qorvex {

/// How many rows a window reads from the table in one step when it draws: a paint then meets
/// the workers once, not once a row.
inline constexpr int kListRowsPerRead = 64;
/// How soon a window tries again when the table was busy.
inline constexpr int kListRetryMs = 10;

struct ListCatchUp {
  enum class Kind {
    None,      // nothing the list shows changed
    Cells,     // rows first..last changed cells; every row stayed where it was
    Appended,  // rows were added at the end; rows first..last of the old ones changed too
    Reset,     // rows went or moved: every row is new to the list
  };
  Kind kind = Kind::None;
  // The stale rows, empty when last < first: for Cells and Appended, rows of the list before the
  // catch-up; for Reset, every row after it.
  int first = 0;
  int last = -1;
  int oldCount = 0;        // rows the list showed before
  int newCount = 0;        // rows it shows after Adopt
  std::vector<RowId> ids;  // Appended and Reset: the rows the list shows after Adopt
  // Another thread had the table: nothing was taken (kind None), and the window tries again a
  // moment later rather than wait behind a worker.
  bool tableBusy = false;
};

class ListRows {
 public:
  explicit ListRows(ResultTable& table) : table_(table) {}

  /// Takes the table's changes and says what they mean for the list, which does not change yet:
  /// a window that must announce a change before making it (a model's begin/end calls) announces
  /// it between this and Adopt. Never waits for the table (see tableBusy).
  ListCatchUp TakeCatchUp();
  /// Makes the list show the rows of this catch-up.
  void Adopt(ListCatchUp& catchUp);

  int Count() const { return static_cast<int>(ids_.size()); }
  /// The id of the row the list shows at this index, or 0.
  RowId IdAt(int row) const;
  /// The list's index of the row with this id, or -1.
  int RowOf(RowId id) const;
  /// The cells of the list's rows first..last (clamped to the list), by id, so that a row that
  /// moved since the last catch-up still shows its own cells and one that went shows empty
  /// cells. nullopt, without waiting, while another thread has the table.
  std::optional<std::vector<RowCells>> TryReadRows(int first, int last) const;

 private:
  ResultTable& table_;
  std::vector<RowId> ids_;  // increasing, as in the table
};

}  // namespace qorvex
