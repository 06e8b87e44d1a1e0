// POSIX systems: the locale's environment names the language; terminals take UTF-8 as it is.
#include <cstdlib>
#include <string_view>

#include "text/user_locale.h"

namespace qorvex {

bool UserLanguageIsChinese() {
  // The first one set decides, as for the C library's own messages.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return std::string_view(value).substr(0, 2) == "zh";
  }
  return false;
}

void UseUtf8ConsoleOutput() {}
void RestoreConsoleOutput() {}

}  // namespace qorvex
