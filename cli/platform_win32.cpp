#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/platform.h"
#include "cli/progress.h"
#include "results/csv.h"
#include "text/user_locale.h"
#include "text/wide_win32.h"

namespace qorvex::cli {

namespace {

std::atomic<int> interruptions{0};
bool progressEscapes = false;

[[noreturn]] void ExitInterrupted() {
  RestoreConsoleOutput();
  _exit(kExitInterrupted);
}

// Runs on a thread the system starts for the event. Ctrl-C and Ctrl-Break are the POSIX SIGINT:
// the first asks the run to stop and keep what it has, the second ends the process at once.
// Closing the console window, logging off and shutting down end the process as soon as the
// handler returns, so the handler waits instead: the main thread writes the rows and leaves
// with the interrupted status, unless the system's own time limit for the event runs out first.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (interruptions.fetch_add(1) > 0) ExitInterrupted();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  Sleep(INFINITE);
  return TRUE;
}

using win32::Utf8;
using win32::Wide;

// The reason for a Win32 error, in the words the POSIX build uses.
std::string Reason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return std::strerror(EACCES);
    default:
      return std::strerror(EIO);
  }
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // The narrow arguments went through the ANSI code page, which loses what it lacks.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i)
    args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void PrepareConsole() {
  // The program writes UTF-8; the user's code page comes back at exit.
  UseUtf8ConsoleOutput();
  // The progress line redraws itself with an escape sequence, which a console understands only
  // when asked to (Windows Terminal always does).
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) {
    progressEscapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                      SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
}

void CatchInterruptions() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool Interrupted() {
  return interruptions.load() > 0;
}

bool StderrIsTerminal() {
  return progressEscapes && IsConsole(STD_ERROR_HANDLE);
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::string DefaultOutputFolder() {
  // As the window's save dialog does: the user's desktop, when Windows names one.
  return DesktopFolder();
}

std::string OutputPathProblem(const std::string& path) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) return std::strerror(ENOENT);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::strerror(EISDIR);
    if (attributes & FILE_ATTRIBUTE_READONLY) return std::strerror(EACCES);
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Reason(GetLastError());
    CloseHandle(file);
    return std::string();
  }
  if (const DWORD error = GetLastError();
      error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    return Reason(error);
  }
  // A new file: its folder must exist and take new entries, which only a new file can show.
  const size_t separator = wide.find_last_of(L"\\/:");
  std::wstring folder = separator == std::wstring::npos ? L"." : wide.substr(0, separator + 1);
  const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES) return Reason(GetLastError());
  if (!(folderAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::strerror(ENOTDIR);
  if (folder.back() != L'\\' && folder.back() != L'/' && folder.back() != L':') folder += L'\\';
  const std::wstring probe = folder + L".qorvex-probe-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Reason(GetLastError());
  CloseHandle(file);
  return std::string();
}

std::FILE* OpenUtf8(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

}  // namespace qorvex::cli
