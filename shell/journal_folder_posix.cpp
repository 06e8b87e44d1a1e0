// The windows' journals on Linux: the XDG data folder.
#include <cstdlib>

#include "shell/journal_session.h"

namespace qorvex {

std::filesystem::path JournalFolder() {
  std::filesystem::path base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && std::filesystem::path(dataHome).is_absolute()) {
    base = dataHome;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / "qorvex";
}

}  // namespace qorvex
