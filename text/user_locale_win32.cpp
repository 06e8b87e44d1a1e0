// Windows: the user's interface language; a console shows UTF-8 right only with the UTF-8
// output code page, whatever the user's own (936 in a Chinese cmd.exe).
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "text/user_locale.h"

namespace qorvex {
namespace {

std::atomic<UINT> savedOutputCodePage{0};

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool UserLanguageIsChinese() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
}

void UseUtf8ConsoleOutput() {
  if (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE)) return;
  const UINT codePage = GetConsoleOutputCP();
  if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    // The user's page comes back at exit, also when the program ends early.
    if (savedOutputCodePage.exchange(codePage) == 0) std::atexit(RestoreConsoleOutput);
  }
}

void RestoreConsoleOutput() {
  if (const UINT codePage = savedOutputCodePage.exchange(0); codePage != 0) {
    SetConsoleOutputCP(codePage);
  }
}

}  // namespace qorvex
