// Drives qorvex.exe as a user would, from another process: the program is started as it was
// unpacked, its window found by its caption and its controls driven by messages (WM_SETTEXT,
// BM_CLICK); its questions and the system's save dialog are answered where they show. Checks:
// 1. a search with details, exported through the save dialog: a CSV file whose rows have details;
// 2. the program started again with --resume and no site option: the journal of that run fills
//    the list and the status bar, and a detail run over the restored rows fetches from the site
//    the journal names and reaches its export question, which is declined;
// 3. the program started again without --resume: it offers the rows that run left unexported,
//    and 是 brings them back.
// Usage: qorvex-drive-window PROGRAM OUT_FOLDER SITE_OPTIONS... (exit status 0 when all holds).
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>
#include <dlgs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/win32/dialog_boxes.h"
#include "text/codepage.h"
#include "text/wide_win32.h"
#include "win32/controls.h"

namespace {

using qorvex::win32::DialogItemText;
using qorvex::win32::kMessageBoxText;
using qorvex::win32::PressButton;
using qorvex::win32::Utf8;
using qorvex::win32::Wide;
namespace fs = std::filesystem;

int failures = 0;

void Check(bool holds, const std::string& what) {
  std::printf("%s %s\n", holds ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!holds) ++failures;
}

// Waits up to the bound for the condition, looking every 50 ms.
bool WaitFor(const std::function<bool()>& condition, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Sleep(50);
  }
  return true;
}

std::wstring Quoted(const std::wstring& argument) {
  return L"\"" + argument + L"\"";
}

// The program, started as a user starts it, and what its windows show.
class Program {
 public:
  Program(const std::wstring& exe, const std::vector<std::wstring>& arguments) {
    std::wstring line = Quoted(exe);
    for (const std::wstring& argument : arguments)
      line += L" " + Quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Its own folder, as Explorer would start it.
    const std::wstring folder = fs::path(exe).parent_path().wstring();
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder.c_str(), &startup, &info_) != FALSE;
  }
  ~Program() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 1);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  bool started() const { return started_; }

  // The main window, found by its caption among the windows of this process.
  HWND FindMainWindow() {
    for (HWND hwnd = FindWindowW(nullptr, L"Qorvex\u91C7\u96C6"); hwnd != nullptr;
         hwnd = FindWindowExW(nullptr, hwnd, nullptr, L"Qorvex\u91C7\u96C6")) {
      if (Owns(hwnd)) return main_ = hwnd;
    }
    return nullptr;
  }
  HWND Control(const char* name) const { return qorvex::win32::FindControl(main_, name); }
  // The window is shown and its thread waits for input: what is typed and clicked now reaches
  // a window ready for it, as a user's typing would.
  bool Ready() const {
    return main_ != nullptr && IsWindowVisible(main_) &&
           WaitForInputIdle(info_.hProcess, 1000) == 0;
  }

  // The visible dialogs (message boxes, the save dialog) of this process.
  std::vector<HWND> Dialogs() const { return qorvex::win32::VisibleDialogsOf(info_.dwProcessId); }

  // A status bar panel's text: the bar writes it into memory of its own process.
  std::string Panel(int panel) const {
    const HWND bar = Control("状态条1");
    const size_t length = LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, panel, 0)) + 1;
    const size_t bytes = length * sizeof(wchar_t);
    void* remote = VirtualAllocEx(info_.hProcess, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    if (remote == nullptr) return "?";
    SendMessageW(bar, SB_GETTEXTW, panel, reinterpret_cast<LPARAM>(remote));
    std::wstring text(length, L'\0');
    ReadProcessMemory(info_.hProcess, remote, text.data(), bytes, nullptr);
    VirtualFreeEx(info_.hProcess, remote, 0, MEM_RELEASE);
    text.resize(wcslen(text.c_str()));
    return Utf8(text);
  }
  int ListRows() const {
    return static_cast<int>(SendMessageW(Control("超级列表框1"), LVM_GETITEMCOUNT, 0, 0));
  }

  bool WaitForExit(int seconds, DWORD* exitCode) {
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
      return false;
    }
    GetExitCodeProcess(info_.hProcess, exitCode);
    return true;
  }

 private:
  bool Owns(HWND hwnd) const {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    return process == info_.dwProcessId;
  }
  bool started_ = false;
  PROCESS_INFORMATION info_{};
  HWND main_ = nullptr;
};

std::string WindowTitle(HWND hwnd) {
  wchar_t title[256] = {};
  GetWindowTextW(hwnd, title, 256);
  return Utf8(title);
}

// Answers the program's boxes until the export question has come (answered `exportAnswer`) or
// the bound is reached. Other Yes/No questions are answered 是, notices OK. The texts seen are
// printed. True when the export question came; its text goes to *exportQuestion when given.
bool AnswerUntilExportQuestion(Program& program, bool exportAnswer, int seconds,
                               std::string* exportQuestion = nullptr) {
  bool asked = false;
  WaitFor(
      [&]() {
        for (HWND box : program.Dialogs()) {
          const std::string text = DialogItemText(box, kMessageBoxText);
          if (WindowTitle(box) == "保存采集") continue;  // the save dialog is answered elsewhere
          const bool question = GetDlgItem(box, IDYES) != nullptr;
          std::printf("     box \"%s\": \"%s\"%s\n", WindowTitle(box).c_str(), text.c_str(),
                      question ? " (是/否)" : "");
          if (question) {
            Check(DialogItemText(box, IDYES) == "是" && DialogItemText(box, IDNO) == "否",
                  "the question's buttons read 是 and 否");
          }
          if (text.find("是否导出") != std::string::npos) {
            if (exportQuestion != nullptr) *exportQuestion = text;
            PressButton(box, exportAnswer ? IDYES : IDNO);
            asked = true;
            return true;
          }
          PressButton(box, question ? IDYES : IDOK);
        }
        return false;
      },
      seconds);
  return asked;
}

// The export file's rows (after the header), as fields, read as the code page 936 text it is.
std::vector<std::vector<std::string>> CsvRows(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (quoted) {
      if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      rows.push_back(std::move(fields));
      fields.assign(1, std::string());
      ++i;
    } else {
      fields.back() += c;
    }
  }
  if (!rows.empty()) rows.erase(rows.begin());  // the header
  return rows;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qorvex-drive-window PROGRAM OUT_FOLDER SITE_OPTIONS...\n");
    return 2;
  }
  const std::wstring exe = argv[1];
  const fs::path out = argv[2];
  std::vector<std::wstring> site(argv + 3, argv + argc);
  fs::create_directories(out);
  // The windows' journals of earlier runs go first: a plain start would offer their rows never
  // exported before the search could be typed.
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA")) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(local) / L"qorvex", error)) {
      if (entry.path().filename().wstring().rfind(L"journal", 0) == 0) {
        fs::remove(entry.path(), error);
      }
    }
  }
  const fs::path csv = out / L"\u624B\u673A-\u5BFC\u51FA.csv";  // 手机-导出.csv
  fs::remove(csv);

  // 1. A search with details, then the export through the save dialog.
  int exported = 0;
  {
    Program program(exe, site);
    Check(program.started(), "qorvex.exe started from " + Utf8(exe));
    if (!program.started()) return 1;
    Check(WaitFor([&]() { return program.FindMainWindow() != nullptr; }, 120),
          "its window is found by the caption Qorvex采集");
    if (program.FindMainWindow() == nullptr) return 1;
    Check(WaitFor([&]() { return program.Ready(); }, 120),
          "the window is shown and waits for input");
    SendMessageW(program.Control("编辑框_关键词"), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"\u624B\u673A"));  // 手机
    PostMessageW(program.Control("按钮_开始公司"), BM_CLICK, 0, 0);
    Check(WaitFor([&]() { return !IsWindowEnabled(program.Control("按钮_开始公司")); }, 60),
          "the click starts the search: " + program.Panel(8));
    Check(AnswerUntilExportQuestion(program, true, 300), "the run ends with the export question");

    HWND save = nullptr;
    Check(WaitFor(
              [&]() {
                for (HWND box : program.Dialogs()) {
                  if (WindowTitle(box) == "保存采集") save = box;
                }
                return save != nullptr;
              },
              60),
          "the system's save dialog shows, titled 保存采集");
    if (save != nullptr) {
      // What the user types into the name box, as a path in a folder of the test's own.
      SetDlgItemTextW(save, cmb13, csv.wstring().c_str());
      SetDlgItemTextW(save, edt1, csv.wstring().c_str());
      PostMessageW(save, WM_COMMAND, IDOK, 0);
    }
    Check(WaitFor([&]() { return fs::exists(csv); }, 60), "the export file is written");
    const auto rows = CsvRows(csv);
    int withDetails = 0;
    for (const auto& fields : rows) {
      bool detail = false;
      for (size_t f = 3; f < fields.size(); ++f)
        detail = detail || !fields[f].empty();
      withDetails += detail ? 1 : 0;
    }
    exported = static_cast<int>(rows.size());
    std::printf("     %d rows exported, %d with details\n", exported, withDetails);
    Check(exported > 0 && withDetails > 0, "the exported rows have details");
    Check(WaitFor([&]() { return program.ListRows() == exported; }, 30),
          "the list holds the exported rows");

    PostMessageW(program.FindMainWindow(), WM_CLOSE, 0, 0);
    DWORD code = 99;
    Check(program.WaitForExit(60, &code) && code == 0, "the close box ends the program");
  }

  // 2. The journal of that run, resumed: it names its site, so no site option is needed.
  {
    Program program(exe, {L"--resume"});
    Check(program.started() && WaitFor([&]() { return program.FindMainWindow() != nullptr; }, 120),
          "qorvex.exe --resume opens its window");
    if (program.FindMainWindow() == nullptr) return 1;
    // Which journal was resumed is told in a box of its own.
    bool told = false;
    WaitFor(
        [&]() {
          for (HWND box : program.Dialogs()) {
            std::printf("     box \"%s\": \"%s\"\n", WindowTitle(box).c_str(),
                        DialogItemText(box, kMessageBoxText).c_str());
            PressButton(box, IDOK);
            told = true;
          }
          return told;
        },
        30);
    Check(told, "the resumed journal is named in a message box");
    Check(WaitFor([&]() { return program.ListRows() == exported; }, 30),
          "the list holds the journal's " + std::to_string(exported) + " rows (it holds " +
              std::to_string(program.ListRows()) + ")");
    const std::string total = "共" + std::to_string(exported) + "条";
    Check(WaitFor([&]() { return program.Panel(4) == total; }, 30),
          "the status bar counts them: " + program.Panel(4));
    Check(program.Panel(0) == " 关键字:手机",
          "the status bar names the search: " + program.Panel(0));
    for (int panel = 0; panel < 10; ++panel)
      std::printf("     panel %d: %s\n", panel, program.Panel(panel).c_str());

    // The run continues from the restored rows: their details, to the export question.
    Check(WaitFor([&]() { return program.Ready(); }, 60), "the window waits for input");
    PostMessageW(program.Control("按钮_开始信息"), BM_CLICK, 0, 0);
    std::string question;
    Check(AnswerUntilExportQuestion(program, false, 300, &question),
          "a detail run over the restored rows reaches the export question");
    // The default site answers nowhere: a page fetched from it would have failed.
    Check(question.find("失败") == std::string::npos,
          "its pages came from the journal's site, none failed: " + question);
    Check(program.ListRows() == exported, "the list still holds the restored rows");
    PostMessageW(program.FindMainWindow(), WM_CLOSE, 0, 0);
    DWORD code = 99;
    Check(program.WaitForExit(60, &code) && code == 0, "the close box ends the program");
  }

  // 3. That window ended with details collected again and not exported: the next start offers
  // the rows.
  {
    Program program(exe, site);
    Check(program.started() && WaitFor([&]() { return program.FindMainWindow() != nullptr; }, 120),
          "qorvex.exe opens its window again");
    if (program.FindMainWindow() == nullptr) return 1;
    std::string asked;
    WaitFor(
        [&]() {
          for (HWND box : program.Dialogs()) {
            const std::string text = DialogItemText(box, kMessageBoxText);
            std::printf("     box \"%s\": \"%s\"\n", WindowTitle(box).c_str(), text.c_str());
            if (GetDlgItem(box, IDYES) == nullptr) {
              PressButton(box, IDOK);
              continue;
            }
            Check(DialogItemText(box, IDYES) == "是" && DialogItemText(box, IDNO) == "否",
                  "the question's buttons read 是 and 否");
            asked = text;
            PressButton(box, IDYES);
            return true;
          }
          return false;
        },
        60);
    const std::string offer = "上次采集的 " + std::to_string(exported) + " 行尚未导出";
    Check(asked.rfind(offer, 0) == 0, "the start offers the rows never exported: " + asked);
    Check(WaitFor([&]() { return program.ListRows() == exported; }, 30),
          "是 brings back " + std::to_string(exported) + " rows (the list holds " +
              std::to_string(program.ListRows()) + ")");
    // Notes that come after the question (the sample site's) are read and closed.
    WaitFor(
        [&]() {
          for (HWND box : program.Dialogs()) {
            std::printf("     box \"%s\": \"%s\"\n", WindowTitle(box).c_str(),
                        DialogItemText(box, kMessageBoxText).c_str());
            PressButton(box, IDOK);
          }
          return false;
        },
        2);
    PostMessageW(program.FindMainWindow(), WM_CLOSE, 0, 0);
    DWORD code = 99;
    Check(program.WaitForExit(60, &code) && code == 0, "the close box ends the program");
  }
  std::printf("%s\n", failures == 0 ? "all held" : "FAILED");
  return failures == 0 ? 0 : 1;
}
