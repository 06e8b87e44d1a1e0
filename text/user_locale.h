// The user's side of text: whether they read Chinese, and a console that shows the UTF-8 the
// programs write. One twin per platform: user_locale_posix.cpp or user_locale_win32.cpp.
#pragma once

namespace qorvex {

/// Whether the user's interface language is Chinese: Windows' user interface language; on other
/// systems the locale's messages category (LC_ALL, then LC_MESSAGES, then LANG).
bool UserLanguageIsChinese();

/// A console shows the UTF-8 that the programs write (Windows: its output code page becomes
/// UTF-8 until RestoreConsoleOutput or exit); nothing to do elsewhere.
void UseUtf8ConsoleOutput();
/// Gives the console its own output code page back; safe to call at any time, and more than once.
void RestoreConsoleOutput();

}  // namespace qorvex
