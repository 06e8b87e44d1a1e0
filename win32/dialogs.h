// The questions, messages and the save prompt of the Win32 window, behind an interface so that
// tests can answer them without real dialogs. Texts are UTF-8, line breaks as the run gives
// them ("\r\n").
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "collect/front_end.h"

namespace qorvex::win32 {

/// Every method blocks the calling thread only, until the user has answered. The window calls
/// a question owned by the main window on the GUI thread; the others on any thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  /// An OK box without an owner window.
  virtual void ShowMessage(const std::string& text, const std::string& title) = 0;
  /// Yes/No (是/否) with the question icon. With an owner the box is modal to that window.
  virtual bool AskYesNo(const std::string& text, const std::string& title, HWND owner) = 0;
  /// The save dialog, owned by owner (may be null); the confirmed path (UTF-8) and format, or
  /// nothing when cancelled. folder (UTF-8) may be empty.
  virtual std::optional<SaveChoice> AskSavePath(const std::string& proposedName,
                                                const std::string& folder, HWND owner) = 0;
  /// Tells the user an export could not be written, and why.
  virtual void ShowWriteFailure(const std::string& reason, HWND owner) = 0;
};

/// The system's own message boxes and save dialog.
class SystemDialogs : public Dialogs {
 public:
  void ShowMessage(const std::string& text, const std::string& title) override;
  bool AskYesNo(const std::string& text, const std::string& title, HWND owner) override;
  std::optional<SaveChoice> AskSavePath(const std::string& proposedName, const std::string& folder,
                                        HWND owner) override;
  void ShowWriteFailure(const std::string& reason, HWND owner) override;
};

/// The save dialog's filter list: "文本文件（*.csv）", "*.csv", "Excel 工作簿（*.xlsx）", "*.xlsx",
/// each ended by a NUL, the list by a second one.
std::wstring SaveFilters();
/// The path the dialog confirmed, with the chosen filter's ending (1 = csv, 2 = xlsx) added when
/// the name ends in neither, and the format that the ending picks.
SaveChoice ChosenSave(const std::wstring& path, DWORD filterIndex);

}  // namespace qorvex::win32
