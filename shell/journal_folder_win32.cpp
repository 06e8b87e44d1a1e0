// The windows' journals on Windows: the user's local application data folder, which stays on
// this machine (a roaming profile would carry a file that changes every second).
#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

#include "shell/journal_session.h"

namespace qorvex {

std::filesystem::path JournalFolder() {
  PWSTR folder = nullptr;
  std::filesystem::path base;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) {
    base = folder;
  }
  CoTaskMemFree(folder);
  if (base.empty()) return {};
  return base / L"qorvex";
}

}  // namespace qorvex
