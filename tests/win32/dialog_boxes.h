// The dialog boxes of a program under test (its message boxes, the save dialog), as a user meets
// them: found among the visible top-level windows of its process, read item by item, answered by
// pressing their buttons.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "text/wide_win32.h"

namespace qorvex::win32 {

/// A message box's text: its static control has this id.
inline constexpr int kMessageBoxText = 0xFFFF;

/// The visible dialog boxes of this process.
inline std::vector<HWND> VisibleDialogsOf(DWORD process) {
  struct Search {
    DWORD process;
    std::vector<HWND> found;
  } search{process, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (owner == s->process && lstrcmpW(name, L"#32770") == 0 && IsWindowVisible(hwnd)) {
          s->found.push_back(hwnd);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

/// The text of one item of a dialog (UTF-8).
inline std::string DialogItemText(HWND dialog, int id) {
  std::wstring text(4096, L'\0');
  text.resize(
      static_cast<size_t>(GetDlgItemTextW(dialog, id, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

/// Presses a dialog's button as a click on it does; from any thread, without waiting.
inline void PressButton(HWND dialog, int button) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

}  // namespace qorvex::win32
