#include "win32/result_list.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "shell/copied_rows.h"
#include "text/codepage.h"
#include "text/wide_win32.h"

namespace qorvex::win32 {
namespace {

// The list's own timer: tries the table again after it was busy.
constexpr UINT_PTR kRetryTimer = 1;

}  // namespace

ResultList::ResultList(ResultTable& table, std::function<void()> openRow)
    : table_(table), openRow_(std::move(openRow)) {}

void ResultList::Create(HWND parent, int id) {
  parent_ = parent;
  id_ = id;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                          WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | LVS_REPORT |
                              LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                          0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                          instance, nullptr);
  ListView_SetExtendedListViewStyle(list_,
                                    LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
  for (int c = 0; c < kColumnCount; ++c) {
    const std::wstring title = WideFromAnsi(Text(Columns()[static_cast<size_t>(c)].title));
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = Columns()[static_cast<size_t>(c)].width;
    column.pszText = const_cast<wchar_t*>(title.c_str());
    column.iSubItem = c;
    ListView_InsertColumn(list_, c, &column);
  }
  SetWindowSubclass(list_, &ResultList::ListProc, 1, reinterpret_cast<DWORD_PTR>(this));

  // Tooltips for cells too narrow for their text: one tool over the whole list, whose text
  // is asked for when it shows.
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                             WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, instance, nullptr);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = parent;
  tool.uId = reinterpret_cast<UINT_PTR>(list_);
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
}

void ResultList::SetFont(HFONT font, UINT dpi) {
  dpi_ = dpi;
  if (tooltip_ != nullptr) {
    SendMessageW(tooltip_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}

void ResultList::SetColumnWidths(const std::array<int, kColumnCount>& widths) {
  for (int c = 0; c < kColumnCount; ++c)
    ListView_SetColumnWidth(list_, c, widths[static_cast<size_t>(c)]);
}

LRESULT CALLBACK ResultList::ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR, DWORD_PTR data) {
  auto* self = reinterpret_cast<ResultList*>(data);
  if (message == WM_MOUSEMOVE) {
    self->UpdateCellTip({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  }
  if (message == WM_TIMER && wParam == kRetryTimer) {
    KillTimer(list, kRetryTimer);
    self->Retry();
    return 0;
  }
  return DefSubclassProc(list, message, wParam, lParam);
}

void ResultList::UpdateCellTip(POINT point) {
  LVHITTESTINFO hit{};
  hit.pt = point;
  ListView_SubItemHitTest(list_, &hit);
  int row = -1, column = -1;
  if (hit.iItem >= 0 && hit.iItem < RowCount() && (hit.flags & LVHT_ONITEM) != 0) {
    row = hit.iItem;
    column = hit.iSubItem;
  }
  if (row == tipRow_ && column == tipColumn_) return;
  tipRow_ = row;
  tipColumn_ = column;
  tipText_.clear();
  if (row >= 0) {
    const std::wstring& text = Row(row).cells[static_cast<size_t>(column)];
    RECT cell{};
    ListView_GetSubItemRect(list_, row, column, LVIR_LABEL, &cell);
    // The list leaves a margin on both sides of a cell's text.
    const int room = cell.right - cell.left - MulDiv(12, static_cast<int>(dpi_), 96);
    if (!text.empty() && ListView_GetStringWidth(list_, text.c_str()) > room) tipText_ = text;
  }
  // The tip of the cell before goes; the new cell's text is asked for when the tip shows.
  SendMessageW(tooltip_, TTM_POP, 0, 0);
}

bool ResultList::OnNotify(NMHDR* header, LRESULT* result) {
  *result = 0;
  if (header->hwndFrom == tooltip_ && header->code == TTN_GETDISPINFOW) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
    // No text, no tip: a cell that shows its whole text needs none.
    info->lpszText = const_cast<wchar_t*>(tipText_.c_str());
    return true;
  }
  if (header->idFrom != static_cast<UINT_PTR>(id_)) return false;
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
      if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
        item.pszText[0] = L'\0';
        if (item.iItem >= 0 && item.iItem < RowCount() && item.iSubItem >= 0 &&
            item.iSubItem < kColumnCount) {
          const std::wstring& text = Row(item.iItem).cells[static_cast<size_t>(item.iSubItem)];
          lstrcpynW(item.pszText, text.c_str(), item.cchTextMax);
        }
      }
      break;
    }
    case NM_DBLCLK:
      // Anywhere in the list, rows or not: the selected row's page opens.
      if (openRow_) openRow_();
      break;
    case LVN_KEYDOWN: {
      const auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
      if (key->wVKey == 'C' && (GetKeyState(VK_CONTROL) & 0x8000) != 0) CopySelectedRows();
      break;
    }
  }
  return true;
}

const ResultList::CachedRow& ResultList::Row(int row) {
  CachedRow& cached = cache_[static_cast<size_t>(row)];
  if (cached.valid) return cached;
  // The rows the list shows are read in one step of the table, not one each: a paint then
  // meets the workers once, not once a row.
  const std::optional<std::vector<RowCells>> rows =
      rows_.TryReadRows(row, row + kListRowsPerRead - 1);
  if (!rows) {
    // A worker has the table: the row shows what it showed until the table is free.
    staleFirst_ = std::min(staleFirst_, row);
    staleLast_ = std::max(staleLast_, row);
    RetrySoon();
    return cached;
  }
  for (size_t i = 0; i < rows->size(); ++i) {
    CachedRow& fill = cache_[static_cast<size_t>(row) + i];
    if (fill.valid) continue;
    for (int c = 0; c < kColumnCount; ++c)
      fill.cells[static_cast<size_t>(c)] = WideFromAnsi((*rows)[i][static_cast<size_t>(c)]);
    fill.valid = true;
  }
  return cached;
}

void ResultList::RetrySoon() {
  SetTimer(list_, kRetryTimer, kListRetryMs, nullptr);
}

void ResultList::Retry() {
  CatchUp();
  const int first = staleFirst_;
  const int last = std::min(staleLast_, RowCount() - 1);
  staleFirst_ = std::numeric_limits<int>::max();
  staleLast_ = -1;
  if (first <= last) ListView_RedrawItems(list_, first, last);
}

void ResultList::CatchUp() {
  ListCatchUp catchUp = rows_.TakeCatchUp();
  if (catchUp.tableBusy) RetrySoon();
  if (catchUp.kind == ListCatchUp::Kind::None) return;
  if (catchUp.kind == ListCatchUp::Kind::Reset) {
    // Rows went or moved: the selection follows its row by id.
    const RowId selected = SelectedRowId();
    rows_.Adopt(catchUp);
    cache_.assign(static_cast<size_t>(rows_.Count()), CachedRow{});
    ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(list_, rows_.Count(), LVSICF_NOSCROLL);
    const int row = rows_.RowOf(selected);
    if (row >= 0) {
      ListView_SetItemState(list_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    tipRow_ = tipColumn_ = -1;
    InvalidateRect(list_, nullptr, TRUE);
    return;
  }
  for (int r = catchUp.first; r <= catchUp.last; ++r)
    cache_[static_cast<size_t>(r)].valid = false;
  int first = catchUp.first;
  int last = catchUp.last;
  if (catchUp.kind == ListCatchUp::Kind::Appended && catchUp.newCount > catchUp.oldCount) {
    rows_.Adopt(catchUp);
    cache_.resize(static_cast<size_t>(rows_.Count()));
    ListView_SetItemCountEx(list_, rows_.Count(), LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
    if (first > last) first = catchUp.oldCount;
    last = rows_.Count() - 1;
  }
  // Only the changed rows on screen are drawn again, with one invalidation: a run's changes
  // span the whole table, and the list invalidates every row it is asked to redraw on its
  // own, which under a busy system costs the GUI thread seconds for rows nobody sees.
  const int top = ListView_GetTopIndex(list_);
  const int from = std::max(first, top);
  const int to = std::min(last, top + ListView_GetCountPerPage(list_));
  RECT upper{}, lower{};
  upper.left = lower.left = LVIR_BOUNDS;
  if (from <= to && ListView_GetItemRect(list_, from, &upper, LVIR_BOUNDS) &&
      ListView_GetItemRect(list_, to, &lower, LVIR_BOUNDS)) {
    RECT changed;
    UnionRect(&changed, &upper, &lower);
    InvalidateRect(list_, &changed, FALSE);
  }
}

int ResultList::SelectedRow() const {
  const int row = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
  return row >= 0 && row < RowCount() ? row : -1;
}

void ResultList::CopySelectedRows() {
  std::vector<RowCells> rows;
  for (int row = ListView_GetNextItem(list_, -1, LVNI_SELECTED); row >= 0 && row < RowCount();
       row = ListView_GetNextItem(list_, row, LVNI_SELECTED)) {
    rows.push_back(table_.RowSnapshotById(rows_.IdAt(row)));
  }
  if (rows.empty()) return;
  const std::wstring text = Wide(RowsAsClipboardText(rows, "\r\n"));
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return;
  void* data = GlobalLock(memory);
  if (data == nullptr) {
    GlobalFree(memory);
    return;
  }
  std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(data));
  GlobalUnlock(memory);
  if (!OpenClipboard(parent_)) {
    GlobalFree(memory);
    return;
  }
  EmptyClipboard();
  // The clipboard owns the memory once it has taken it.
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  CloseClipboard();
}

}  // namespace qorvex::win32
