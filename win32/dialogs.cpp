#include "win32/dialogs.h"

#include <commdlg.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "text/wide_win32.h"

namespace qorvex::win32 {
namespace {

// The run's questions are answered with 是 and 否 whatever the system's language: the buttons
// of a Yes/No box are renamed as the box is activated, by a hook on the asking thread.
thread_local HHOOK yesNoHook = nullptr;

LRESULT CALLBACK RenameYesNo(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const auto box = reinterpret_cast<HWND>(wParam);
    SetDlgItemTextW(box, IDYES, L"\u662F");  // 是
    SetDlgItemTextW(box, IDNO, L"\u5426");   // 否
    // Only the box's own activation: later activations belong to other windows.
    UnhookWindowsHookEx(yesNoHook);
    yesNoHook = nullptr;
    return 0;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool EndsWith(const std::wstring& path, const wchar_t* ending) {
  const size_t length = wcslen(ending);
  if (path.size() < length) return false;
  return std::equal(path.end() - static_cast<std::ptrdiff_t>(length), path.end(), ending,
                    [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

}  // namespace

void SystemDialogs::ShowMessage(const std::string& text, const std::string& title) {
  MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_SETFOREGROUND);
}

bool SystemDialogs::AskYesNo(const std::string& text, const std::string& title, HWND owner) {
  yesNoHook = SetWindowsHookExW(WH_CBT, RenameYesNo, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, Wide(text).c_str(), Wide(title).c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
  if (yesNoHook != nullptr) {
    UnhookWindowsHookEx(yesNoHook);
    yesNoHook = nullptr;
  }
  return answer == IDYES;
}

std::wstring SaveFilters() {
  // 文本文件（*.csv） and Excel 工作簿（*.xlsx）
  std::wstring filters = L"\u6587\u672C\u6587\u4EF6\uFF08*.csv\uFF09";
  filters += L'\0';
  filters += L"*.csv";
  filters += L'\0';
  filters += L"Excel \u5DE5\u4F5C\u7C3F\uFF08*.xlsx\uFF09";
  filters += L'\0';
  filters += L"*.xlsx";
  filters += L'\0';
  filters += L'\0';
  return filters;
}

SaveChoice ChosenSave(const std::wstring& path, DWORD filterIndex) {
  const ExportFormat byFilter = filterIndex == 2 ? ExportFormat::Xlsx : ExportFormat::Csv;
  std::wstring chosen = path;
  // A file called "result" opens in no spreadsheet: a name without either ending takes the
  // chosen filter's.
  if (!EndsWith(chosen, L".csv") && !EndsWith(chosen, L".xlsx")) {
    chosen += byFilter == ExportFormat::Xlsx ? L".xlsx" : L".csv";
  }
  SaveChoice choice;
  choice.path = Utf8(chosen);
  choice.format = FormatOfPath(choice.path, byFilter);
  return choice;
}

std::optional<SaveChoice> SystemDialogs::AskSavePath(const std::string& proposedName,
                                                     const std::string& folder, HWND owner) {
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring proposed = Wide(proposedName);
  std::copy_n(proposed.begin(), std::min(proposed.size(), file.size() - 1), file.begin());
  const std::wstring filters = SaveFilters();
  const std::wstring initialFolder = Wide(folder);
  const std::wstring title = L"\u4FDD\u5B58\u91C7\u96C6";  // 保存采集

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filters.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = initialFolder.empty() ? nullptr : initialFolder.c_str();
  dialog.lpstrTitle = title.c_str();
  // The dialog adds the chosen filter's ending itself before it asks about replacing a file;
  // ChosenSave adds it where a dialog did not.
  dialog.lpstrDefExt = L"csv";
  dialog.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return ChosenSave(file.data(), dialog.nFilterIndex);
}

void SystemDialogs::ShowWriteFailure(const std::string& reason, HWND owner) {
  const std::wstring title = L"\u5BFC\u51FA\u5931\u8D25";  // 导出失败
  const std::wstring text =
      L"\u65E0\u6CD5\u5199\u5165\u6587\u4EF6\uFF1A" + Wide(reason);  // 无法写入文件：
  MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace qorvex::win32
