// The Win32 window's result list: a report list in virtual mode over the ResultTable, with its
// cache of drawn cells, the tooltip of cut-off cells, its notifications, its catch-up with the
// table and the copy of selected rows. The twin of app/result_model.cpp.
//
// Threads: all of it on the GUI thread; workers reach it only through the window's mailbox.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "results/result_table.h"
#include "shell/list_rows.h"

namespace qorvex::win32 {

class ResultList {
 public:
  /// table outlives the list; openRow is called on a double click anywhere in the list.
  ResultList(ResultTable& table, std::function<void()> openRow);
  ResultList(const ResultList&) = delete;
  ResultList& operator=(const ResultList&) = delete;

  /// Creates the list control and its tooltip in parent (the parent's WM_CREATE).
  void Create(HWND parent, int id);
  HWND hwnd() const { return list_; }
  /// The font of the tooltip (the list takes its parent's like its siblings) and the DPI.
  void SetFont(HFONT font, UINT dpi);
  void SetColumnWidths(const std::array<int, kColumnCount>& widths);

  /// A notification the parent got: true when it was the list's or its tooltip's, with the
  /// result to return in result.
  bool OnNotify(NMHDR* header, LRESULT* result);

  /// Catches up with the table's changes: only changed rows on screen are drawn again. Now, or,
  /// when a worker has the table, a moment later: the GUI thread never waits for the table.
  void CatchUp();

  /// The rows the list shows now.
  int RowCount() const { return rows_.Count(); }
  /// The selected row as the list shows it, or -1; and its table id, or 0.
  int SelectedRow() const;
  RowId SelectedRowId() const { return rows_.IdAt(SelectedRow()); }
  /// A cell's text as the list asks for it.
  std::wstring CellText(int row, int column);

 private:
  struct CachedRow {
    bool valid = false;
    std::array<std::wstring, kColumnCount> cells;
  };

  static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR data);
  const CachedRow& Row(int row);
  void RetrySoon();
  // Catches up and redraws the rows drawn from old cells while the table was busy.
  void Retry();
  void UpdateCellTip(POINT point);
  void CopySelectedRows();

  ResultTable& table_;
  std::function<void()> openRow_;
  HWND parent_ = nullptr;
  HWND list_ = nullptr;
  int id_ = 0;
  HWND tooltip_ = nullptr;
  UINT dpi_ = 96;

  // The list's rows by id, and their cells as the list last asked for them.
  ListRows rows_{table_};
  std::vector<CachedRow> cache_;
  int staleFirst_ = std::numeric_limits<int>::max();  // rows drawn from old cells
  int staleLast_ = -1;

  // The cell under the pointer that the tooltip speaks of, and its text.
  int tipRow_ = -1;
  int tipColumn_ = -1;
  std::wstring tipText_;
};

}  // namespace qorvex::win32
