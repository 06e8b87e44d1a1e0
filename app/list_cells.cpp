/*
 * Gives a table view tooltips for cut-off cells and copying of whole rows. SetUpListCells attaches
 * both: CellDelegate answers the view's tooltip events, and an event filter catches the copy keys
 * and puts the text from SelectedRowsAsText on the clipboard. Both belong to the view and go with
 * it.
 */
#include "app/list_cells.h"

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QStyle>
#include <QTableView>
#include <QToolTip>
#include <algorithm>

namespace qorvex {
namespace {

// A tab or line break inside a cell would split it into extra columns or rows when pasted; "\r\n"
// becomes two spaces.
QString OneLine(QString text) {
  for (QChar& c : text) {
    if (c == u'\t' || c == u'\r' || c == u'\n') c = u' ';
  }
  return text;
}

// Catches the copy keys before the view, which would copy only the current cell.
class CopyKeys : public QObject {
 public:
  explicit CopyKeys(QTableView& list) : QObject(&list), list_(list) {
    list.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) return false;
    const QString text = SelectedRowsAsText(list_);
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
    // Handled even with nothing selected, so the view's own copy doesn't run and the clipboard
    // keeps its content.
    return true;
  }

 private:
  QTableView& list_;
};

}  // namespace

bool CellDelegate::IsCutOff(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  // The option passed in lacks the cell's text; this fills it and the font from the index.
  initStyleOption(&cell, index);
  if (cell.text.isEmpty()) return false;
  const QWidget* widget = cell.widget;
  const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  // The room the style leaves for the text, less the margins it draws the text within.
  const QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget);
  // The margin counts on both sides: with a room of 100 and a margin of 3, text wider than 94 is
  // cut off.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  return cell.fontMetrics.horizontalAdvance(cell.text) > room.width() - 2 * margin;
}

bool CellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                             const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  if (index.isValid() && IsCutOff(option, index)) {
    QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view,
                       option.rect);
  } else {
    // Removes a tip still showing from a neighbouring cell.
    QToolTip::hideText();
  }
  return true;
}

QString SelectedRowsAsText(const QTableView& list) {
  const QItemSelectionModel* selection = list.selectionModel();
  const QAbstractItemModel* model = list.model();
  if (selection == nullptr || model == nullptr) return {};
  QList<int> rows;
  for (const QModelIndex& index : selection->selectedIndexes()) {
    // The selection lists cells, not rows, so a row with several selected cells would otherwise be
    // copied several times.
    if (!rows.contains(index.row())) rows.append(index.row());
  }
  // Puts the rows in list order, whatever order they were selected in.
  std::sort(rows.begin(), rows.end());
  QString text;
  for (int row : rows) {
    // Goes through the model's columns, so a column hidden in the view is copied too.
    for (int column = 0; column < model->columnCount(); ++column) {
      if (column > 0) text += u'\t';
      text += OneLine(model->index(row, column).data(Qt::DisplayRole).toString());
    }
    text += u'\n';
  }
  return text;
}

void SetUpListCells(QTableView& list) {
  // The view doesn't take ownership of a delegate, so the list is made its parent.
  list.setItemDelegate(new CellDelegate(&list));
  list.setTextElideMode(Qt::ElideRight);
  new CopyKeys(list);
}

}  // namespace qorvex
