// The result list's cells as a user reads and takes them: a cell too narrow for its text shows
// the whole text as a tooltip, and Ctrl+C copies the selected rows for a spreadsheet.
#pragma once

#include <QString>
#include <QStyledItemDelegate>

class QTableView;

namespace qorvex {

/// Draws cells as usual; a tooltip shows a cell's whole text, only when the cell cuts it off.
class CellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  /// Whether the cell at index, drawn with option, cannot show its whole text.
  bool IsCutOff(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

/// The selected rows, top to bottom, every column, cells separated by tabs and rows ended by
/// a line break: what a spreadsheet pastes into cells. Tabs and line breaks inside a cell
/// become spaces. Empty when nothing is selected.
QString SelectedRowsAsText(const QTableView& list);

/// Gives the list its cell delegate and makes Ctrl+C (the platform's copy keys) copy the
/// selected rows to the clipboard.
void SetUpListCells(QTableView& list);

}  // namespace qorvex
